// check_connectivity (is the internet reachable: a plain TCP connection to a public DNS server)
// and scan_darwin_networks (the other desktop platform's Wi-Fi entry point; here it answers the
// empty text).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/environment.h"

namespace tivoran::shell {

// The setting naming the target, an IPv4 address and a TCP port; the lab points it at a host
// of its own.
inline constexpr const char* kConnectivityTargetVar = "TIVORAN_CONNECTIVITY_TARGET";
inline constexpr std::string_view kDefaultConnectivityTarget = "8.8.8.8:53";
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};

// "a.b.c.d:port" with a port from 1 to 65535; none when the text is not that.
std::optional<sockaddr_in> parseIpv4Endpoint(std::string_view text);

// Connects by TCP within `timeout` and closes at once, sending nothing. Any failure is false.
bool checkConnectivity(const sockaddr_in& target, std::chrono::milliseconds timeout);

// Installs both commands. The target is read from the setting now; a value that is not an
// address and port is reported on `err`, and the check then answers false without connecting.
void installConnectivityCommands(Dispatcher& dispatcher, const platform::Getenv& getenv,
                                 std::ostream& err);

}  // namespace tivoran::shell
