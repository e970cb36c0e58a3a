// ICMP echo messages for IPv4 and IPv6: building echo requests and reading what a raw ICMP
// socket receives.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tv::icmp {

using Address = boost::asio::ip::address;

enum class Family { kV4, kV6 };

// Message numbers: ICMPv4 (protocol 1) and ICMPv6 (protocol 58).
inline constexpr uint8_t kEchoReplyV4 = 0;
inline constexpr uint8_t kDestinationUnreachableV4 = 3;
inline constexpr uint8_t kEchoRequestV4 = 8;
inline constexpr uint8_t kDestinationUnreachableV6 = 1;
inline constexpr uint8_t kEchoRequestV6 = 128;
inline constexpr uint8_t kEchoReplyV6 = 129;

// An IPv4 address, or an IPv6 address that carries one (::ffff:a.b.c.d), is pinged over IPv4.
Family FamilyOf(const Address& address);
// The address in the form its family's socket takes: IPv4 for mapped addresses.
Address Normalized(const Address& address);

// One ICMP message. `echo` is set for echo requests and replies whose body (identifier and
// sequence number) is present; `data` is what follows that body.
struct Message {
  uint8_t type = 0;
  uint8_t code = 0;
  bool echo = false;
  uint16_t id = 0;
  uint16_t seq = 0;
  std::vector<uint8_t> data;
};

// The Internet checksum (RFC 1071) of `bytes`.
uint16_t Checksum(std::span<const uint8_t> bytes);

// An echo request (type 8 or 128, code 0). The ICMPv4 checksum is filled in; the ICMPv6 one is
// left to the kernel, which computes it over the pseudo-header it alone knows.
std::vector<uint8_t> EchoRequest(Family family, uint16_t id, uint16_t seq,
                                 std::span<const uint8_t> payload = {});

// Reads one ICMP message (no IP header in front). Nothing when it is shorter than the 4-byte
// ICMP header.
std::optional<Message> ParseMessage(Family family, std::span<const uint8_t> bytes);

// The ICMP message inside an IPv4 datagram as a raw IPv4 socket receives it (header included).
// Nothing when the header is malformed or the datagram carries another protocol.
std::optional<std::span<const uint8_t>> Ipv4Payload(std::span<const uint8_t> datagram);

// Whether `m` is an echo reply of the family.
bool IsEchoReply(Family family, const Message& m);

}  // namespace tv::icmp
