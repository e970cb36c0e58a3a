/*
 * Builds echo requests and takes received bytes apart, without touching a socket. A mapped IPv6
 * address counts as IPv4 in both FamilyOf and Normalized, and the two must stay in step. On
 * receipt, an IPv4 datagram goes through Ipv4Payload first, then ParseMessage, then IsEchoReply.
 */
#include "icmp/message.h"

namespace tv::icmp {

Family FamilyOf(const Address& address) {
  if (address.is_v4()) return Family::kV4;
  return address.to_v6().is_v4_mapped() ? Family::kV4 : Family::kV6;
}

Address Normalized(const Address& address) {
  // The test guards the conversion, which throws for an IPv6 address that is not mapped.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

uint16_t Checksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
  // An odd last byte is the high half of a word padded with zero: 1, 2, 3 adds 0x0102 and 0x0300.
  if (i < bytes.size()) sum += uint32_t(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> EchoRequest(Family family, uint16_t id, uint16_t seq,
                                 std::span<const uint8_t> payload) {
  std::vector<uint8_t> b(8 + payload.size());
  b[0] = family == Family::kV4 ? kEchoRequestV4 : kEchoRequestV6;
  b[1] = 0;
  b[4] = uint8_t(id >> 8);
  b[5] = uint8_t(id);
  b[6] = uint8_t(seq >> 8);
  b[7] = uint8_t(seq);
  std::copy(payload.begin(), payload.end(), b.begin() + 8);
  if (family == Family::kV4) {
    // The vector starts zero-filled, so the checksum field counts as zero in its own sum.
    uint16_t sum = Checksum(b);
    b[2] = uint8_t(sum >> 8);
    b[3] = uint8_t(sum);
  }
  return b;
}

std::optional<Message> ParseMessage(Family family, std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  Message m;
  m.type = bytes[0];
  m.code = bytes[1];
  bool echo_type = family == Family::kV4 ? (m.type == kEchoReplyV4 || m.type == kEchoRequestV4)
                                         : (m.type == kEchoReplyV6 || m.type == kEchoRequestV6);
  // An echo type with fewer than 8 bytes still parses, but echo stays false and IsEchoReply then
  // refuses it.
  if (echo_type && bytes.size() >= 8) {
    m.echo = true;
    m.id = uint16_t(bytes[4] << 8 | bytes[5]);
    m.seq = uint16_t(bytes[6] << 8 | bytes[7]);
    m.data.assign(bytes.begin() + 8, bytes.end());
  }
  return m;
}

std::optional<std::span<const uint8_t>> Ipv4Payload(std::span<const uint8_t> datagram) {
  if (datagram.size() < 20 || datagram[0] >> 4 != 4) return std::nullopt;
  size_t header = size_t(datagram[0] & 0x0f) * 4;
  // Byte 9 is the protocol, 1 for ICMP; the 20-byte check above makes it readable.
  if (header < 20 || header > datagram.size() || datagram[9] != 1) return std::nullopt;
  return datagram.subspan(header);
}

bool IsEchoReply(Family family, const Message& m) {
  return m.echo && m.type == (family == Family::kV4 ? kEchoReplyV4 : kEchoReplyV6);
}

}  // namespace tv::icmp
