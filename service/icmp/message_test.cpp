/*
 * Checks the message functions on fixed bytes, with no socket and no special rights. Requests are
 * compared byte for byte, while parsing and header stripping are run over valid input and over
 * input that is short or mislabelled.
 */
#include "icmp/message.h"

#include <gtest/gtest.h>

#include <string>

namespace tv::icmp {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

TEST(IcmpMessage, EchoRequestBytesAndChecksum) {
  // Identifier 0x1234, sequence 1, no data: 08 00 e5 ca 12 34 00 01 (checksum by RFC 1071).
  EXPECT_EQ(EchoRequest(Family::kV4, 0x1234, 1), Bytes({8, 0, 0xe5, 0xca, 0x12, 0x34, 0, 1}));
  // A checksummed message sums to zero.
  auto with_data = EchoRequest(Family::kV4, 0xbeef, 0xffff, Bytes({1, 2, 3}));
  // The odd payload and the large numbers exercise padding and carry: the words 0x0800, 0xBEEF,
  // 0xFFFF, 0x0102 and 0x0300 add up to 0x1CAF0, which folds to 0xCAF1, so the stored checksum is
  // 0x350E.
  EXPECT_EQ(Checksum(with_data), 0);
  // ICMPv6: type 128, the checksum left to the kernel.
  EXPECT_EQ(EchoRequest(Family::kV6, 0x1234, 1), Bytes({128, 0, 0, 0, 0x12, 0x34, 0, 1}));
}

TEST(IcmpMessage, ParseTable) {
  struct Case {
    std::string name;
    Family family;
    std::vector<uint8_t> bytes;
    // Three separate outcomes: a message can parse without being an echo, and be an echo without
    // being a reply.
    bool parses, echo, reply;
    uint16_t id, seq;
    size_t data;
  };
  // The 6-byte reply shows that a missing body is no parse failure, it just leaves echo false and
  // id and seq at 0. Type 0 under IPv6 shows that the family, not the number alone, makes a reply.
  const std::vector<Case> cases = {
      {"v4 reply", Family::kV4, Bytes({0, 0, 0, 0, 0, 7, 0, 9, 0xaa}), true, true, true, 7, 9, 1},
      {"v4 request", Family::kV4, Bytes({8, 0, 0, 0, 0, 7, 0, 9}), true, true, false, 7, 9, 0},
      {"v4 reply without body", Family::kV4, Bytes({0, 0, 0, 0, 0, 7}), true, false, false, 0, 0,
       0},
      {"v4 port unreachable", Family::kV4, Bytes({3, 3, 0, 0, 0, 0, 0, 0, 0x45}), true, false,
       false, 0, 0, 0},
      {"too short", Family::kV4, Bytes({0, 0, 0}), false, false, false, 0, 0, 0},
      {"empty", Family::kV6, {}, false, false, false, 0, 0, 0},
      {"v6 reply", Family::kV6, Bytes({129, 0, 0, 0, 1, 2, 3, 4}), true, true, true, 0x102, 0x304,
       0},
      {"v4 reply number in v6", Family::kV6, Bytes({0, 0, 0, 0, 0, 7, 0, 9}), true, false, false, 0,
       0, 0},
      {"v6 request", Family::kV6, Bytes({128, 0, 0, 0, 0, 7, 0, 9}), true, true, false, 7, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ParseMessage(c.family, c.bytes);
    ASSERT_EQ(m.has_value(), c.parses);
    if (!m) continue;
    EXPECT_EQ(m->echo, c.echo);
    EXPECT_EQ(IsEchoReply(c.family, *m), c.reply);
    EXPECT_EQ(m->id, c.id);
    EXPECT_EQ(m->seq, c.seq);
    EXPECT_EQ(m->data.size(), c.data);
  }
}

TEST(IcmpMessage, Ipv4PayloadTable) {
  // Makes a zeroed datagram of 20 + extra bytes. The length nibble need not agree with that size,
  // which is what the failing cases rely on: 0x44 claims 16 bytes, 0x4f claims 60 of the 28
  // present.
  auto header = [](int version_ihl, int protocol, size_t extra) {
    std::vector<uint8_t> d(20 + extra);
    d[0] = uint8_t(version_ihl);
    d[9] = uint8_t(protocol);
    return d;
  };
  EXPECT_EQ(Ipv4Payload(header(0x45, 1, 8))->size(), 8u);
  auto with_options = header(0x46, 1, 12);  // 24-byte header
  // 20 + 12 = 32 bytes less the 24-byte header leaves 8.
  EXPECT_EQ(Ipv4Payload(with_options)->size(), 8u);
  EXPECT_FALSE(Ipv4Payload(header(0x45, 17, 8)));  // UDP
  EXPECT_FALSE(Ipv4Payload(header(0x65, 1, 8)));   // not version 4
  EXPECT_FALSE(Ipv4Payload(header(0x44, 1, 8)));   // header shorter than 20
  EXPECT_FALSE(Ipv4Payload(header(0x4f, 1, 8)));   // header past the end
  EXPECT_FALSE(Ipv4Payload(Bytes({0x45, 0, 0})));
}

TEST(IcmpMessage, MappedAddressesUseIpv4) {
  using boost::asio::ip::make_address;
  EXPECT_EQ(FamilyOf(make_address("198.18.0.1")), Family::kV4);
  EXPECT_EQ(FamilyOf(make_address("::ffff:198.18.0.1")), Family::kV4);
  EXPECT_EQ(Normalized(make_address("::ffff:198.18.0.1")), make_address("198.18.0.1"));
  EXPECT_EQ(FamilyOf(make_address("::1")), Family::kV6);
}

}  // namespace
}  // namespace tv::icmp
