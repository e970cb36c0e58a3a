// A tunnel's configuration file as WireGuard for Windows reads it: the [Interface] and [Peer]
// sections with "Key = Value" lines. The stand-in applies the part that wg reads with
// `wg setconf` and the addresses and routes itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/error.h"

namespace tv::platform::wireguard {

struct TunnelConfig {
  // Interface addresses with their prefix length ("10.8.0.2/32": a bare address gets the full
  // length of its family).
  std::vector<std::string> addresses;
  std::vector<std::string> dns;
  // Every peer's allowed addresses: the routes through the tunnel.
  std::vector<std::string> allowed_ips;
  // The file without the keys that wg does not read, for `wg setconf`. It holds the private key.
  std::string wg_text;
};

// Parses the file's text. Errors name the line number only: a line may hold the private key.
Result<TunnelConfig> ParseTunnelConfig(std::string_view text);

// Whether `text` is an IPv6 address or prefix (else IPv4).
bool IsIpv6(std::string_view text);

}  // namespace tv::platform::wireguard
