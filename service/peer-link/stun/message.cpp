/*
 * Keeps each STUN message as one byte vector, `raw`, with `attributes` as an index of offsets into
 * it. On the way out, Build resets the message and runs the setters in order; attributes go in
 * through Add, which brings the header length up to date after each one. On the way in, Decode
 * checks the header, copies the bytes and walks them to fill the same index. Get then hands out
 * views into `raw`, which hold only until `raw` is changed.
 */
#include "peer-link/stun/message.h"

#include <openssl/rand.h>

#include <algorithm>

#include "kit/base64.h"
#include "kit/format.h"

namespace tv::peerlink::stun {
namespace {

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t promotes to signed int, where shifting a
  // high byte by 24 could overflow.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

std::string MethodName(Method m) {
  switch (m) {
    case kMethodBinding:
      return "Binding";
    case kMethodAllocate:
      return "Allocate";
    case kMethodRefresh:
      return "Refresh";
    case kMethodSend:
      return "Send";
    case kMethodData:
      return "Data";
    case kMethodCreatePermission:
      return "CreatePermission";
    case kMethodChannelBind:
      return "ChannelBind";
    default:
      return Sprintf("0x%x", m);
  }
}

std::string ClassName(MessageClass c) {
  switch (c) {
    case MessageClass::kRequest:
      return "request";
    case MessageClass::kIndication:
      return "indication";
    case MessageClass::kSuccessResponse:
      return "success response";
    case MessageClass::kErrorResponse:
      return "error response";
  }
  return "?";
}

}  // namespace

// The static is built on first use, and callers share the one object, so a test can match a
// returned error against it with Is.
const Error& ErrAttributeNotFound() {
  static const Error e = NewError("attribute not found");
  return e;
}
const Error& ErrAttributeSize() {
  static const Error e = NewError("attribute size is invalid");
  return e;
}
const Error& ErrIntegrityMismatch() {
  static const Error e = NewError("integrity check failed");
  return e;
}
const Error& ErrFingerprintMismatch() {
  static const Error e = NewError("fingerprint check failed");
  return e;
}

TransactionID NewTransactionID() {
  TransactionID id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
    std::abort();  // no entropy: nothing sane to do
  return id;
}

// The class bits sit at bits 4 and 8, so the method is split around them. For a Binding error
// (method 1, class 3): 0x001 | 0x010 | 0x100 = 0x0111.
uint16_t MessageType::Value() const {
  uint16_t m = method & 0x0FFF;
  uint16_t c = static_cast<uint16_t>(cls);
  return static_cast<uint16_t>((m & 0x000F) | ((m & 0x0070) << 1) | ((m & 0x0F80) << 2) |
                               ((c & 1) << 4) | ((c & 2) << 7));
}

// The inverse of Value: 0x0017 gives method 7 and class 1, a Data indication. The top two bits are
// ignored here; Message::Decode refuses them beforehand.
MessageType MessageType::FromValue(uint16_t v) {
  MessageType t;
  t.method = static_cast<Method>((v & 0x000F) | ((v & 0x00E0) >> 1) | ((v & 0x3E00) >> 2));
  t.cls = static_cast<MessageClass>(((v >> 4) & 1) | ((v >> 7) & 2));
  return t;
}

std::string MessageType::String() const {
  return MethodName(method) + " " + ClassName(cls);
}

MessageType::operator Setter() const {
  // The lambda captures a copy, so the setter stays valid after this MessageType is gone.
  MessageType t = *this;
  return [t](Message& m) {
    m.SetType(t);
    return Error();
  };
}

// `type` and `transaction_id` survive and are written into the new header, so an id set before
// Build is kept.
void Message::Reset() {
  raw.assign(kHeaderSize, 0);
  attributes.clear();
  WriteHeader();
}

void Message::WriteHeader() {
  if (raw.size() < kHeaderSize) raw.resize(kHeaderSize);
  Put16(raw.data(), type.Value());
  Put16(raw.data() + 2, static_cast<uint16_t>(raw.size() - kHeaderSize));
  Put32(raw.data() + 4, kMagicCookie);
  std::copy(transaction_id.begin(), transaction_id.end(), raw.begin() + 8);
}

void Message::SetType(MessageType t) {
  type = t;
  Put16(raw.data(), type.Value());
}

void Message::SetLength(size_t n) {
  Put16(raw.data() + 2, static_cast<uint16_t>(n));
}

// The attribute records the unpadded size while the header length counts the padding: an 11-byte
// value grows `raw` by 4 + 12 = 16 bytes but is stored with length 11. `value` must not point into
// this message's own `raw`, since the resize may move it.
void Message::Add(uint16_t attr_type, std::span<const uint8_t> value) {
  size_t start = raw.size();
  size_t padded = (value.size() + 3) & ~size_t{3};
  raw.resize(start + 4 + padded, 0);
  Put16(raw.data() + start, attr_type);
  Put16(raw.data() + start + 2, static_cast<uint16_t>(value.size()));
  std::copy(value.begin(), value.end(), raw.begin() + static_cast<std::ptrdiff_t>(start + 4));
  attributes.push_back({attr_type, static_cast<uint16_t>(value.size()), start + 4});
  SetLength(Length());
}

Error Message::Build(const std::vector<Setter>& setters) {
  Reset();
  // The first failing setter ends the build, and the attributes added before it stay in the
  // message.
  for (const auto& s : setters)
    if (Error err = s(*this)) return err;
  return {};
}

Error Message::Decode(std::span<const uint8_t> bytes) {
  attributes.clear();
  // Type and id are cleared first because Reset would otherwise write the old ones into the
  // header.
  auto fail = [&](Error e) {
    type = {};
    transaction_id = {};
    Reset();
    return e;
  };
  if (bytes.size() < kHeaderSize) return fail(NewError("message too short for a STUN header"));
  const uint8_t* p = bytes.data();
  uint16_t type_value = Get16(p);
  if (type_value & 0xC000) return fail(NewError("not a STUN message: top bits set"));
  if (Get32(p + 4) != kMagicCookie) return fail(NewError("invalid magic cookie"));
  size_t length = Get16(p + 2);
  if (length % 4 != 0) return fail(NewError("message length is not a multiple of 4"));
  // The match must be exact, so trailing bytes are refused as well as a cut datagram.
  if (kHeaderSize + length != bytes.size())
    return fail(NewError("message length does not match the datagram"));
  raw.assign(bytes.begin(), bytes.end());
  type = MessageType::FromValue(type_value);
  std::copy(p + 8, p + kHeaderSize, transaction_id.begin());
  size_t off = kHeaderSize;
  while (off < raw.size()) {
    if (raw.size() - off < 4) return fail(NewError("truncated attribute header"));
    uint16_t t = Get16(raw.data() + off), l = Get16(raw.data() + off + 2);
    size_t padded = (size_t{l} + 3) & ~size_t{3};
    // The padding must be present too: length 5 needs 8 bytes. Its content is not checked, so
    // non-zero padding is accepted.
    if (raw.size() - off - 4 < padded)
      return fail(NewError("attribute value runs past the message"));
    attributes.push_back({t, l, off + 4});
    off += 4 + padded;
  }
  return {};
}

// With duplicates the first one wins. The pointer goes into `attributes` and is invalid once that
// vector changes.
const RawAttribute* Message::Find(uint16_t attr_type) const {
  for (const auto& a : attributes)
    if (a.type == attr_type) return &a;
  return nullptr;
}

std::optional<std::span<const uint8_t>> Message::Get(uint16_t attr_type) const {
  const RawAttribute* a = Find(attr_type);
  if (!a) return std::nullopt;
  // An attribute of length 0 gives an empty span, not nullopt, which is what lets Contains report
  // it.
  return std::span<const uint8_t>(raw.data() + a->offset, a->length);
}

void Message::CopyTransactionIDTo(Message& other) const {
  other.transaction_id = transaction_id;
  // WriteHeader is needed because the id also lives in the other message's `raw`.
  other.WriteHeader();
}

std::string Message::String() const {
  return Sprintf("%s l=%d attrs=%d id=%s", type.String(), Length(), attributes.size(),
                 Base64Encode(std::string_view(reinterpret_cast<const char*>(transaction_id.data()),
                                               transaction_id.size())));
}

Result<Message> Decode(std::span<const uint8_t> bytes) {
  Message m;
  if (Error err = m.Decode(bytes)) return err;
  return m;
}

bool IsMessage(std::span<const uint8_t> bytes) {
  // The size test must come first, as it guards the reads after it. The length field is not looked
  // at, so Decode may still refuse the message.
  return bytes.size() >= kHeaderSize && (bytes[0] & 0xC0) == 0 &&
         Get32(bytes.data() + 4) == kMagicCookie;
}

}  // namespace tv::peerlink::stun
