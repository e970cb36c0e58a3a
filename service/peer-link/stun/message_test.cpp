/*
 * Tests the STUN coder first against the RFC 5769 vectors, then against its own output. The
 * vectors are decoded and their integrity verified, and two of the three vector tests also rebuild
 * the message with the setters and compare bytes. The remaining tests cover the bit layout of the
 * type field, refusal of damaged messages and a round trip of the TURN attributes. An Error
 * converts to true when it holds a failure, so EXPECT_FALSE around a check or a Build means that
 * it succeeded.
 */
#include "peer-link/stun/message.h"

#include <gtest/gtest.h>

#include "peer-link/stun/attributes.h"

namespace tv::peerlink::stun {
namespace {

// RFC 5769 section 2.
const std::vector<uint8_t> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
const std::vector<uint8_t> kIPv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
const std::vector<uint8_t> kIPv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};
// Compared whole with the encoder's output below, unlike the two responses, whose comparison ends
// at their first padding byte.
const std::vector<uint8_t> kLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72,
    0xc0, 0x29, 0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88,
    0xe3, 0x83, 0xaa, 0xe3, 0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00,
    0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f, 0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36,
    0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73,
    0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72,
    0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6, 0x4a, 0x3e, 0x02,
    0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

// Shared by the sample request and both responses; the long-term test derives its own key instead.
const Integrity kShortTerm = NewShortTermIntegrity("VOkJxbRl1RmTxUk/WvJxBt");

TEST(Rfc5769, SampleRequest) {
  auto m = Decode(kSampleRequest);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->type, kBindingRequest);
  EXPECT_EQ(*GetText(*m, kAttrUsername), "evtj:h6vY");
  EXPECT_EQ(*GetText(*m, kAttrSoftware), "STUN test client");
  EXPECT_FALSE(CheckIntegrity(*m, kShortTerm));
  EXPECT_FALSE(CheckFingerprint(*m));
  // This password differs from the right one only in the case of its last letter. The check must
  // fail with exactly the mismatch error, which shows that the success above depends on the key.
  EXPECT_TRUE(CheckIntegrity(*m, NewShortTermIntegrity("VOkJxbRl1RmTxUk/WvJxBT"))
                  .Is(ErrIntegrityMismatch()));
}

TEST(Rfc5769, ResponsesDecodeVerifyAndRebuild) {
  struct Case {
    const std::vector<uint8_t>* bytes;
    const char* addr;
  };
  // The same steps run for an IPv4 and an IPv6 address, whose text form puts the address in
  // brackets before the port.
  for (auto c : {Case{&kIPv4Response, "192.0.2.1:32853"},
                 Case{&kIPv6Response, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}}) {
    auto m = Decode(*c.bytes);
    ASSERT_TRUE(m.ok()) << m.error().Message();
    EXPECT_EQ(m->type, kBindingSuccess);
    auto addr = GetXorAddress(*m, kAttrXorMappedAddress);
    ASSERT_TRUE(addr.ok());
    EXPECT_EQ(addr->String(), c.addr);
    EXPECT_FALSE(CheckIntegrity(*m, kShortTerm));
    EXPECT_FALSE(CheckFingerprint(*m));

    // Rebuilt by our encoder: the same bytes up to SOFTWARE's padding (the vector pads with a
    // blank, we pad with zero), and a message that verifies.
    Message built;
    // Must be set before Build: Reset keeps the id and writes it into the header, the integrity
    // value covers it, and an IPv6 XOR address is masked with it.
    built.transaction_id = m->transaction_id;
    // Order matters: the integrity value covers the attributes before it, and the fingerprint
    // covers everything before itself, so it comes last. The plain MessageType turns into a setter
    // through its conversion operator.
    ASSERT_FALSE(built.Build({kBindingSuccess, Software("test vector"), XorMappedAddress(*addr),
                              MessageIntegrity(kShortTerm), Fingerprint()}));
    std::vector<uint8_t> want = *c.bytes;
    want[35] = 0x00;  // padding byte of SOFTWARE
    EXPECT_EQ(built.raw.size(), c.bytes->size());
    // The comparison stops at 20 header bytes + 4 attribute header bytes + 11 characters = 35,
    // just before the padding byte. The integrity value covers that byte and so cannot match the
    // vector's; the rebuilt message is decoded and verified instead.
    EXPECT_TRUE(std::equal(built.raw.begin(), built.raw.begin() + 35, want.begin()));
    auto again = Decode(built.raw);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(CheckIntegrity(*again, kShortTerm));
    EXPECT_FALSE(CheckFingerprint(*again));
  }
}

TEST(Rfc5769, LongTermRequestWithPreparedPassword) {
  auto m = Decode(kLongTermRequest);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // A view into the bytes held by `m`, so `m` must stay unchanged until the rebuild below has used
  // it. The name is passed on as raw bytes, without any text conversion.
  auto user = m->Get(kAttrUsername);
  ASSERT_TRUE(user);
  EXPECT_EQ(*GetText(*m, kAttrNonce), "f//499k954d6OL34oL9FSTvy64sA");
  EXPECT_EQ(*GetText(*m, kAttrRealm), "example.org");
  // No SASLprep here: the key is made from the already-prepared password.
  EXPECT_FALSE(CheckIntegrity(*m, NewLongTermIntegrity(*user, "example.org", "TheMatrIX")));

  Message built;
  built.transaction_id = m->transaction_id;
  ASSERT_FALSE(
      built.Build({kBindingRequest, Username(*user), Nonce("f//499k954d6OL34oL9FSTvy64sA"),
                   Realm("example.org"),
                   MessageIntegrity(NewLongTermIntegrity(*user, "example.org", "TheMatrIX"))}));
  // Every byte must match here, so the setters have to follow the vector's attribute order, and
  // the zero padding written by Add has to agree with it.
  EXPECT_EQ(built.raw, kLongTermRequest);
}

TEST(Message, TypeValueRoundTrip) {
  for (MessageType t :
       {kBindingRequest, kBindingSuccess, kBindingError, kAllocateRequest, kDataIndication,
        kChannelBindSuccess, MessageType{0xFFF, MessageClass::kErrorResponse}}) {
    EXPECT_EQ(MessageType::FromValue(t.Value()), t) << t.String();
  }
  // Fixed values are needed besides the round trip, which would also pass if both directions
  // shared the same wrong layout. Here method 1 and class 2 give 0x001 | 0x100.
  EXPECT_EQ(kBindingSuccess.Value(), 0x0101);
  EXPECT_EQ(kBindingError.Value(), 0x0111);
  EXPECT_EQ(kDataIndication.Value(), 0x0017);
}

TEST(Message, DecodeRefusesMalformedInput) {
  // The valid base message is 28 bytes: a 20-byte header, a 4-byte attribute header and one
  // character padded to 4. Its length field is therefore 8.
  Message ok;
  ok.transaction_id = NewTransactionID();
  ASSERT_FALSE(ok.Build({kBindingRequest, Software("x")}));
  // Each edit works on a fresh copy, so the cases do not affect one another.
  auto with = [&](auto edit) {
    std::vector<uint8_t> b = ok.raw;
    edit(b);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Byte 3 is the low byte of the message length: 6 breaks the multiple of 4, and adding 4 claims
  // 12 where 8 follow. Byte 23 is the low byte of the attribute's length: 0x40 claims 64 bytes
  // where 4 remain.
  std::vector<Case> cases = {
      {"empty", {}},
      {"short header", std::vector<uint8_t>(ok.raw.begin(), ok.raw.begin() + 19)},
      {"top bits", with([](auto& b) { b[0] |= 0x40; })},
      {"cookie", with([](auto& b) { b[4] ^= 1; })},
      {"length not multiple of 4", with([](auto& b) { b[3] = 6; })},
      {"length past datagram", with([](auto& b) { b[3] += 4; })},
      {"trailing bytes", with([](auto& b) { b.push_back(0); })},
      {"attribute past end", with([](auto& b) { b[23] = 0x40; })},
      {"truncated attribute header", with([](auto& b) {
         b.resize(22);
         b[3] = 0;
       })},
  };
  for (auto& c : cases) {
    // Only the refusal is checked, not which error was given, so a case may be stopped by an
    // earlier check than its name suggests.
    auto m = Decode(c.bytes);
    EXPECT_FALSE(m.ok()) << c.name;
  }
  // The unedited message must decode, which shows that the refusals come from the edits.
  EXPECT_TRUE(Decode(ok.raw).ok());
}

TEST(Attributes, TurnAttributesRoundTrip) {
  Message m;
  m.transaction_id = NewTransactionID();
  auto peer = *UDPAddr::Parse("198.18.0.7:40000");
  auto relayed = *UDPAddr::Parse("[2001:db8::9]:50000");
  // These attributes would not normally travel together; the coder does not check that an
  // attribute suits the message type, so one message can exercise them all.
  ASSERT_FALSE(m.Build({kChannelBindRequest, ChannelNumber(0x4001), XorPeerAddress(peer),
                        XorRelayedAddress(relayed), Lifetime(std::chrono::seconds(600)),
                        RequestedTransport(17), DontFragment(), ErrorCode(438, "Stale Nonce"),
                        Nomination({500})}));
  auto d = Decode(m.raw);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*GetChannelNumber(*d), 0x4001);
  EXPECT_EQ(*GetXorAddress(*d, kAttrXorPeerAddress), peer);
  EXPECT_EQ(*GetXorAddress(*d, kAttrXorRelayedAddress), relayed);
  EXPECT_EQ(*GetLifetime(*d), std::chrono::seconds(600));
  auto ec = GetErrorCode(*d);
  EXPECT_EQ(ec->code, 438);
  EXPECT_EQ(ec->reason, "Stale Nonce");
  // Checked both as text and parsed: the text pins the JSON that goes on the wire, which a round
  // trip alone would not.
  EXPECT_EQ(*GetText(*d, kAttrNomination), "{\"wait\":500}");
  EXPECT_EQ(GetNomination(*d)->Wait, 500);
  // This attribute has no value, so Contains must tell an empty value from a missing attribute.
  EXPECT_TRUE(d->Contains(kAttrDontFragment));

  Message bad;
  // Add works without Build because the constructor has already written a header. The value is
  // padded to 4 bytes in `raw`, but its recorded length stays 3, so the size check still refuses
  // it.
  bad.Add(kAttrLifetime, std::vector<uint8_t>{1, 2, 3});
  EXPECT_TRUE(GetLifetime(bad).error().Is(ErrAttributeSize()));
  // A missing attribute and one of the wrong size must stay distinguishable to the caller.
  EXPECT_EQ(GetLifetime(Message()).error().Message(), "attribute not found");
  EXPECT_EQ(GetLifetime(bad).error().Message(), "attribute size is invalid");
}

}  // namespace
}  // namespace tv::peerlink::stun
