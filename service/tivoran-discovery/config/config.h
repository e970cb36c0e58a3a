// The discovery module's settings: the probes' default waits, the outside hosts it asks (each a
// setting whose default is the product's value, so that the lab can point it at its own hosts),
// and the HTTP client of a LAN probe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "daemon/https/client.h"
#include "kit/clock.h"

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

}  // namespace tv::discovery::config
