/*
 * Converts a UDP address between the struct, its text and the socket API's structures. The size of
 * the byte vector, 4 or 16, selects the family throughout. Address bytes stay in network order and
 * are copied as they are, while the port is held in host order and swapped at the socket boundary.
 */
#include "peer-link/stun/addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace tv::peerlink::stun {

std::string UDPAddr::IPString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (IsV4())
    inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
  else if (IsV6())
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  else
    return "<nil>";
  return buf;
}

std::string UDPAddr::String() const {
  if (IsV6()) return "[" + IPString() + "]:" + std::to_string(port);
  return IPString() + ":" + std::to_string(port);
}

std::optional<UDPAddr> UDPAddr::Parse(std::string_view text) {
  // The last colon is the separator, since an IPv6 host has colons of its own:
  // "[2001:db8::1]:3478" splits into "[2001:db8::1]" and "3478".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon), port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must use up the whole text: "80x" stops early and is refused, as is 65536.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
      port_text.empty())
    return std::nullopt;
  UDPAddr a;
  a.port = static_cast<uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string h(host.substr(1, host.size() - 2));
    a.ip.resize(16);
    if (inet_pton(AF_INET6, h.c_str(), a.ip.data()) != 1) return std::nullopt;
    return a;
  }
  // Without brackets only IPv4 passes: "::1:80" leaves the host "::1", which inet_pton refuses for
  // AF_INET.
  std::string h(host);
  a.ip.resize(4);
  if (inet_pton(AF_INET, h.c_str(), a.ip.data()) != 1) return std::nullopt;
  return a;
}

std::optional<UDPAddr> UDPAddr::FromSockaddr(const sockaddr* sa, socklen_t len) {
  UDPAddr a;
  // The length is tested before the cast, so a structure cut short gives nothing instead of a read
  // past its end.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    a.ip.resize(4);
    std::memcpy(a.ip.data(), &in->sin_addr, 4);
    a.port = ntohs(in->sin_port);
    return a;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    a.ip.resize(16);
    std::memcpy(a.ip.data(), &in6->sin6_addr, 16);
    a.port = ntohs(in6->sin6_port);
    return a;
  }
  return std::nullopt;
}

socklen_t UDPAddr::ToSockaddr(sockaddr_storage* out) const {
  // Clears the fields not set below, so an IPv6 flow label and scope id go out as zero.
  std::memset(out, 0, sizeof *out);
  if (IsV4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, ip.data(), 4);
    return sizeof(sockaddr_in);
  }
  if (IsV6()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, ip.data(), 16);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

}  // namespace tv::peerlink::stun
