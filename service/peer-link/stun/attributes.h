// STUN and TURN attributes (RFC 5389, RFC 5766) as setters and readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/clock.h"
#include "kit/error.h"
#include "kit/json.h"
#include "peer-link/stun/addr.h"
#include "peer-link/stun/message.h"

namespace tv::peerlink::stun {

// XOR-MAPPED-ADDRESS and the TURN attributes coded like it.
Setter XorAddress(uint16_t attr_type, const UDPAddr& addr);
inline Setter XorMappedAddress(const UDPAddr& a) {
  return XorAddress(kAttrXorMappedAddress, a);
}
inline Setter XorPeerAddress(const UDPAddr& a) {
  return XorAddress(kAttrXorPeerAddress, a);
}
inline Setter XorRelayedAddress(const UDPAddr& a) {
  return XorAddress(kAttrXorRelayedAddress, a);
}
Result<UDPAddr> GetXorAddress(const Message& m, uint16_t attr_type);

// Attributes whose value is a byte string: USERNAME, REALM, NONCE, SOFTWARE, DATA.
Setter Bytes(uint16_t attr_type, std::span<const uint8_t> value);
Setter Text(uint16_t attr_type, std::string_view value);
inline Setter Username(std::span<const uint8_t> v) {
  return Bytes(kAttrUsername, v);
}
inline Setter Realm(std::string_view v) {
  return Text(kAttrRealm, v);
}
inline Setter Nonce(std::string_view v) {
  return Text(kAttrNonce, v);
}
inline Setter Software(std::string_view v) {
  return Text(kAttrSoftware, v);
}
inline Setter Data(std::span<const uint8_t> v) {
  return Bytes(kAttrData, v);
}
Result<std::string> GetText(const Message& m, uint16_t attr_type);

// ERROR-CODE: class and number of the code, then the reason phrase.
struct ErrorCodeAttr {
  int code = 0;
  std::string reason;
};
inline constexpr int kCodeUnauthorized = 401;
inline constexpr int kCodeStaleNonce = 438;
Setter ErrorCode(int code, std::string_view reason);
Result<ErrorCodeAttr> GetErrorCode(const Message& m);

// MESSAGE-INTEGRITY keys. Short-term: the password's bytes (no SASLprep). Long-term:
// MD5(username ":" realm ":" password).
using Integrity = std::vector<uint8_t>;
Integrity NewShortTermIntegrity(std::string_view password);
Integrity NewLongTermIntegrity(std::span<const uint8_t> username, std::string_view realm,
                               std::string_view password);
// Adds MESSAGE-INTEGRITY (HMAC-SHA1 over the message so far, the length counting the attribute).
Setter MessageIntegrity(const Integrity& key);
// Verifies the message's MESSAGE-INTEGRITY; ErrAttributeNotFound when it has none.
Error CheckIntegrity(const Message& m, const Integrity& key);

// FINGERPRINT: CRC-32 of the message so far, XOR 0x5354554E; always the last attribute.
Setter Fingerprint();
Error CheckFingerprint(const Message& m);

// TURN attributes.
Setter ChannelNumber(uint16_t channel);
Result<uint16_t> GetChannelNumber(const Message& m);
Setter Lifetime(Duration d);
Result<Duration> GetLifetime(const Message& m);
Setter RequestedTransport(uint8_t protocol);
Setter DontFragment();
Result<std::vector<uint8_t>> GetData(const Message& m);

// The peers' nomination attribute: the JSON text {"wait":<milliseconds>}.
struct NominationFmt {
  int64_t Wait = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("wait", &NominationFmt::Wait));
  }
};
Setter Nomination(const NominationFmt& n);
Result<NominationFmt> GetNomination(const Message& m);

// The CRC-32 of FINGERPRINT (ISO-HDLC polynomial).
uint32_t Crc32(std::span<const uint8_t> data);

}  // namespace tv::peerlink::stun
