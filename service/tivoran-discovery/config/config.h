// The discovery module's settings: the probes' default waits, the outside hosts it asks (each a
// setting whose default is the product's value, so that the lab can point it at its own hosts),
// and the HTTP client of a LAN probe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "io/https_client.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/format.h"
#include "kit/json.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::config {

// The wait of each probe (ICMP echo, UDP discovery, HTTPS device query) unless a discovery run
// gives its own.
inline constexpr std::chrono::milliseconds kProbeTimeout{750};

// The maker's public static-content host, home of the device-fingerprint database and the
// device icons: TIVORAN_STATIC_HOST, else "static.tivoran.example".
std::string StaticHost();

// The gateway console's well-known local host name: TIVORAN_CONSOLE_HOST, else
// "varno.home.arpa" (a name under the domain reserved for home networks, which only a local
// resolver answers).
std::string ConsoleHostName();

// A client for queries of devices on the local network: they sign their own certificates, so
// it verifies none; it follows no redirect (a device's answer may not send the service
// elsewhere), bounds the whole exchange by `timeout` and bodies by `max_body`. No other client
// shares these settings.
std::unique_ptr<https::Client> NewLanProbeClient(Duration timeout, size_t max_body);

// One line of the module's log at `level`.
void LogAt(logger::Level level, std::string_view message);

// GET `url` through `client`: the body of a 200 answer. Any other outcome logs, at `level`,
// "<what> error opening connection: %s", "<what> request status code was %d" or "<what> error
// reading: %s" (a body past the client's bound) and gives nothing.
std::optional<std::string> GetBody(https::Client& client, const Context& ctx,
                                   const std::string& url, std::string_view what,
                                   logger::Level level);

// GetBody read as JSON into a T; a body that is not logs "<what> error parsing JSON: %s".
template <class T>
std::optional<T> GetJson(https::Client& client, const Context& ctx, const std::string& url,
                         std::string_view what, logger::Level level) {
  auto body = GetBody(client, ctx, url, what, level);
  if (!body) return std::nullopt;
  T value{};
  if (Error e = json::Decode(*body, value)) {
    LogAt(level, Sprintf("%s error parsing JSON: %s", what, e.Message()));
    return std::nullopt;
  }
  return value;
}

}  // namespace tv::discovery::config
