// How a client's connections are opened: dial time-out, keep-alive period, an optional local
// address and optional socket options. The HTTP transport installs it on each transfer handle;
// libcurl then dials, and the socket callback applies the options to every new connection.
#pragma once

#include <optional>
#include <string>

#include "kit/clock.h"
#include "speedtest/utils/tcp/socket_options.h"

typedef void CURL;

namespace tv::speedtest::httpx {

struct DialerBuilder {
  Duration timeout = std::chrono::seconds(30);    // dial time-out; 0 = none
  Duration keepAlive = std::chrono::seconds(15);  // TCP keep-alive period; 0 = keep-alive off
  std::optional<std::string> localIp;             // bind every connection to this IP, any port
  std::optional<tcp::SocketOptions> tcpOptions;

  // Sets the dial settings on a transfer handle (the DialContext of this client).
  void Install(CURL* handle) const;
};

// The IP of a local network address written with a mask ("198.18.0.2/24" -> "198.18.0.2");
// nothing for any other form of address.
std::optional<std::string> IpOfNetworkAddress(const std::string& addr);

}  // namespace tv::speedtest::httpx
