// UDP addresses as the library passes them around: an IPv4 or IPv6 address and a port.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::peerlink::stun {

struct UDPAddr {
  std::vector<uint8_t> ip;  // 4 or 16 bytes; empty = no address
  uint16_t port = 0;

  bool IsV4() const { return ip.size() == 4; }
  bool IsV6() const { return ip.size() == 16; }
  // "192.0.2.1:3478", "[2001:db8::1]:3478".
  std::string String() const;
  std::string IPString() const;

  // "a.b.c.d:port" or "[v6]:port"; nothing when the text is not such an address.
  static std::optional<UDPAddr> Parse(std::string_view text);
  static std::optional<UDPAddr> FromSockaddr(const sockaddr* sa, socklen_t len);
  // Fills `out`; answers the length to pass to the socket call (0 when there is no address).
  socklen_t ToSockaddr(sockaddr_storage* out) const;

  friend bool operator==(const UDPAddr&, const UDPAddr&) = default;
};

}  // namespace tv::peerlink::stun
