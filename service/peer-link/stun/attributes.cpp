/*
 * Encodes and decodes the values of STUN and TURN attributes. A setter function returns a closure
 * over its argument; run on a message, it appends one attribute or returns an error without adding
 * anything. The readers look an attribute up, check its size where the format fixes one, and
 * decode it, with numbers in network byte order. Order matters for the two checksums, which cover
 * the bytes already in the message: integrity goes in after the attributes it protects, and the
 * fingerprint after everything else.
 */
#include "peer-link/stun/attributes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <array>

#include "kit/format.h"
#include "kit/json.h"

namespace tv::peerlink::stun {

namespace {

constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr size_t kIntegritySize = 20;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Joins the two spans and authenticates them as one input, so a caller can put a changed header in
// front of the message's own attributes.
std::array<uint8_t, kIntegritySize> Hmac(const Integrity& key, std::span<const uint8_t> a,
                                         std::span<const uint8_t> b) {
  std::vector<uint8_t> input(a.begin(), a.end());
  input.insert(input.end(), b.begin(), b.end());
  std::array<uint8_t, kIntegritySize> out{};
  unsigned len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), input.data(), input.size(), out.data(),
       &len);
  return out;
}

// The header with its length field replaced, as MESSAGE-INTEGRITY and FINGERPRINT see it.
std::array<uint8_t, kHeaderSize> HeaderWithLength(const Message& m, size_t length) {
  // Edits a copy, so the message's own length field stays as it is. The message must already hold
  // a full header. The length is written high byte first: 80 becomes 0x00 0x50.
  std::array<uint8_t, kHeaderSize> h{};
  std::copy(m.raw.begin(), m.raw.begin() + kHeaderSize, h.begin());
  h[2] = static_cast<uint8_t>(length >> 8);
  h[3] = static_cast<uint8_t>(length);
  return h;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> data) {
  // Built once, on the first call: each entry is what one byte value becomes after eight shifts
  // through the reflected polynomial, so the loop below handles a byte per lookup.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

Setter XorAddress(uint16_t attr_type, const UDPAddr& addr) {
  return [attr_type, addr](Message& m) -> Error {
    if (!addr.IsV4() && !addr.IsV6()) return NewError("XOR address: no IP address");
    // The value is a zero byte, the family, the port and the address: 8 bytes in all for IPv4, 20
    // for IPv6.
    std::vector<uint8_t> v(4 + addr.ip.size());
    v[1] = addr.IsV4() ? 0x01 : 0x02;
    // The port is masked with the upper half of the cookie, 0x2112: 3478 (0x0D96) is sent as
    // 0x2C84.
    uint16_t port = addr.port ^ static_cast<uint16_t>(kMagicCookie >> 16);
    v[2] = static_cast<uint8_t>(port >> 8);
    v[3] = static_cast<uint8_t>(port);
    // The cookie, then the transaction id, is the XOR mask of the address.
    std::array<uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
    // IPv4 uses only the cookie part of the mask, but IPv6 uses the id as well, so the message
    // must have its final transaction id before this setter runs.
    std::copy(m.transaction_id.begin(), m.transaction_id.end(), mask.begin() + 4);
    for (size_t i = 0; i < addr.ip.size(); ++i) v[4 + i] = addr.ip[i] ^ mask[i];
    m.Add(attr_type, v);
    return {};
  };
}

Result<UDPAddr> GetXorAddress(const Message& m, uint16_t attr_type) {
  auto v = m.Get(attr_type);
  if (!v) return ErrAttributeNotFound();
  if (v->size() < 4) return ErrAttributeSize();
  size_t ip_len = (*v)[1] == 0x01 ? 4 : (*v)[1] == 0x02 ? 16 : 0;
  if (ip_len == 0) return NewError("XOR address: unknown address family");
  // An exact match, so the loop below reads neither past the value nor over leftover bytes.
  if (v->size() != 4 + ip_len) return ErrAttributeSize();
  std::array<uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(m.transaction_id.begin(), m.transaction_id.end(), mask.begin() + 4);
  UDPAddr a;
  a.port = Get16(v->data() + 2) ^ static_cast<uint16_t>(kMagicCookie >> 16);
  a.ip.resize(ip_len);
  // XOR with the same mask undoes itself, so this is the setter's step again.
  for (size_t i = 0; i < ip_len; ++i) a.ip[i] = (*v)[4 + i] ^ mask[i];
  return a;
}

Setter Bytes(uint16_t attr_type, std::span<const uint8_t> value) {
  // Copied now, because the setter may run after the caller's bytes are gone.
  std::vector<uint8_t> copy(value.begin(), value.end());
  return [attr_type, copy = std::move(copy)](Message& m) -> Error {
    // Leaves room for the 4-byte attribute header within what a 16-bit length can count.
    if (copy.size() > 0xFFFF - 4) return ErrAttributeSize();
    m.Add(attr_type, copy);
    return {};
  };
}

Setter Text(uint16_t attr_type, std::string_view value) {
  return Bytes(attr_type, AsBytes(value));
}

Result<std::string> GetText(const Message& m, uint16_t attr_type) {
  auto v = m.Get(attr_type);
  if (!v) return ErrAttributeNotFound();
  return std::string(v->begin(), v->end());
}

Setter ErrorCode(int code, std::string_view reason) {
  std::string r(reason);
  return [code, r](Message& m) -> Error {
    if (code < 300 || code > 699) return NewError("ERROR-CODE: code out of range");
    std::vector<uint8_t> v(4);
    // The hundreds and the rest travel apart: 438 is sent as 4 and 38, after two zero bytes.
    v[2] = static_cast<uint8_t>(code / 100);
    v[3] = static_cast<uint8_t>(code % 100);
    v.insert(v.end(), r.begin(), r.end());
    m.Add(kAttrErrorCode, v);
    return {};
  };
}

Result<ErrorCodeAttr> GetErrorCode(const Message& m) {
  auto v = m.Get(kAttrErrorCode);
  if (!v) return ErrAttributeNotFound();
  if (v->size() < 4) return ErrAttributeSize();
  ErrorCodeAttr e;
  // Only the low three bits of the class byte count; the bits above them are ignored. 4 and 1 give
  // 401.
  e.code = ((*v)[2] & 0x07) * 100 + (*v)[3];
  e.reason.assign(v->begin() + 4, v->end());
  return e;
}

Integrity NewShortTermIntegrity(std::string_view password) {
  return Integrity(password.begin(), password.end());
}

Integrity NewLongTermIntegrity(std::span<const uint8_t> username, std::string_view realm,
                               std::string_view password) {
  std::vector<uint8_t> input(username.begin(), username.end());
  input.push_back(':');
  input.insert(input.end(), realm.begin(), realm.end());
  input.push_back(':');
  input.insert(input.end(), password.begin(), password.end());
  Integrity key(MD5_DIGEST_LENGTH);
  unsigned len = 0;
  EVP_Digest(input.data(), input.size(), key.data(), &len, EVP_md5(), nullptr);
  // The buffer holds the password in plain form. An ordinary memset just before the buffer is
  // freed could be optimized away; this call is not.
  OPENSSL_cleanse(input.data(), input.size());
  return key;
}

Setter MessageIntegrity(const Integrity& key) {
  return [key](Message& m) -> Error {
    // The HMAC must see the length as it will be once this attribute is in: with 36 bytes of
    // attributes so far, 36 + 4 + 20 = 60.
    auto header = HeaderWithLength(m, m.Length() + 4 + kIntegritySize);
    auto mac = Hmac(key, header, std::span<const uint8_t>(m.raw).subspan(kHeaderSize));
    m.Add(kAttrMessageIntegrity, mac);
    return {};
  };
}

Error CheckIntegrity(const Message& m, const Integrity& key) {
  const RawAttribute* a = m.Find(kAttrMessageIntegrity);
  if (!a) return ErrAttributeNotFound();
  if (a->length != kIntegritySize) return ErrAttributeSize();
  // The offset is that of the value; the attribute itself starts 4 bytes earlier, at its type and
  // length.
  size_t attr_start = a->offset - 4;
  // Restores the length the sender hashed, leaving out whatever follows this attribute, such as a
  // fingerprint. For a value at offset 60 the attribute starts at 56, and the length is 56 - 20 +
  // 24 = 60.
  auto header = HeaderWithLength(m, attr_start - kHeaderSize + 4 + kIntegritySize);
  auto mac = Hmac(key, header,
                  std::span<const uint8_t>(m.raw).subspan(kHeaderSize, attr_start - kHeaderSize));
  // Compares in constant time, so that the duration does not tell how many leading bytes matched.
  if (CRYPTO_memcmp(mac.data(), m.raw.data() + a->offset, kIntegritySize) != 0)
    return ErrIntegrityMismatch();
  return {};
}

Setter Fingerprint() {
  return [](Message& m) -> Error {
    // The 8 bytes are the fingerprint attribute itself: 4 of header and 4 of checksum.
    auto header = HeaderWithLength(m, m.Length() + 8);
    std::vector<uint8_t> covered(header.begin(), header.end());
    covered.insert(covered.end(), m.raw.begin() + kHeaderSize, m.raw.end());
    uint32_t v = Crc32(covered) ^ kFingerprintXor;
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    m.Add(kAttrFingerprint, b);
    return {};
  };
}

Error CheckFingerprint(const Message& m) {
  const RawAttribute* a = m.Find(kAttrFingerprint);
  if (!a) return ErrAttributeNotFound();
  if (a->length != 4) return ErrAttributeSize();
  if (a->offset + 4 != m.raw.size()) return NewError("FINGERPRINT is not the last attribute");
  // Takes the header as received: with the fingerprint last, its length field should already count
  // the attribute.
  uint32_t want = Crc32(std::span<const uint8_t>(m.raw).first(a->offset - 4)) ^ kFingerprintXor;
  const uint8_t* p = m.raw.data() + a->offset;
  uint32_t got = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                 static_cast<uint32_t>(p[2]) << 8 | p[3];
  if (got != want) return ErrFingerprintMismatch();
  return {};
}

Setter ChannelNumber(uint16_t channel) {
  return [channel](Message& m) -> Error {
    // The number fills the first two bytes and the other two are reserved: 0x4001 goes out as 40
    // 01 00 00.
    uint8_t v[4] = {static_cast<uint8_t>(channel >> 8), static_cast<uint8_t>(channel), 0, 0};
    m.Add(kAttrChannelNumber, v);
    return {};
  };
}

Result<uint16_t> GetChannelNumber(const Message& m) {
  auto v = m.Get(kAttrChannelNumber);
  if (!v) return ErrAttributeNotFound();
  if (v->size() != 4) return ErrAttributeSize();
  return Get16(v->data());
}

Setter Lifetime(Duration d) {
  // Whole seconds, with any fraction cut off: 1500 ms is sent as 1.
  auto secs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  return [secs](Message& m) -> Error {
    uint8_t v[4] = {static_cast<uint8_t>(secs >> 24), static_cast<uint8_t>(secs >> 16),
                    static_cast<uint8_t>(secs >> 8), static_cast<uint8_t>(secs)};
    m.Add(kAttrLifetime, v);
    return {};
  };
}

Result<Duration> GetLifetime(const Message& m) {
  auto v = m.Get(kAttrLifetime);
  if (!v) return ErrAttributeNotFound();
  if (v->size() != 4) return ErrAttributeSize();
  const uint8_t* p = v->data();
  uint32_t secs = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                  static_cast<uint32_t>(p[2]) << 8 | p[3];
  return Duration(std::chrono::seconds(secs));
}

Setter RequestedTransport(uint8_t protocol) {
  return [protocol](Message& m) -> Error {
    // The IP protocol number, 17 for UDP, then three reserved bytes.
    uint8_t v[4] = {protocol, 0, 0, 0};
    m.Add(kAttrRequestedTransport, v);
    return {};
  };
}

Setter DontFragment() {
  return [](Message& m) -> Error {
    // Its presence is the whole message, so the value is empty.
    m.Add(kAttrDontFragment, {});
    return {};
  };
}

Result<std::vector<uint8_t>> GetData(const Message& m) {
  auto v = m.Get(kAttrData);
  if (!v) return ErrAttributeNotFound();
  // A copy, so the data stays valid after the message is gone.
  return std::vector<uint8_t>(v->begin(), v->end());
}

Setter Nomination(const NominationFmt& n) {
  // Encoded here, when the setter is made; later changes to `n` do not reach the message.
  std::string text = json::Encode(n);
  return Text(kAttrNomination, text);
}

Result<NominationFmt> GetNomination(const Message& m) {
  auto v = m.Get(kAttrNomination);
  if (!v) return ErrAttributeNotFound();
  NominationFmt n;
  std::string_view text(reinterpret_cast<const char*>(v->data()), v->size());
  // The peer's text is not quoted back: a fixed error keeps outside bytes out of logs.
  if (json::Decode(text, n)) return NewError("nomination attribute is not valid JSON");
  return n;
}

}  // namespace tv::peerlink::stun
