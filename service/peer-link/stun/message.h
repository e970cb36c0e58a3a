// STUN messages (RFC 5389): header, attribute list, encoding and strict decoding.
//
// A Message keeps its encoded form in `raw` at all times: setters append attributes to it, so
// MESSAGE-INTEGRITY and FINGERPRINT can be computed over exactly the bytes that go out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/error.h"

namespace tv::peerlink::stun {

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kTransactionIDSize = 12;

using TransactionID = std::array<uint8_t, kTransactionIDSize>;
// 12 bytes from the system's cryptographically secure random source.
TransactionID NewTransactionID();

enum class MessageClass : uint8_t {
  kRequest = 0,
  kIndication = 1,
  kSuccessResponse = 2,
  kErrorResponse = 3
};

using Method = uint16_t;
inline constexpr Method kMethodBinding = 0x001;
inline constexpr Method kMethodAllocate = 0x003;
inline constexpr Method kMethodRefresh = 0x004;
inline constexpr Method kMethodSend = 0x006;
inline constexpr Method kMethodData = 0x007;
inline constexpr Method kMethodCreatePermission = 0x008;
inline constexpr Method kMethodChannelBind = 0x009;

class Message;
// A builder step: sets the type or adds one attribute.
using Setter = std::function<Error(Message&)>;

struct MessageType {
  Method method = 0;
  MessageClass cls = MessageClass::kRequest;

  // The 14-bit wire value (method bits interleaved with the two class bits).
  uint16_t Value() const;
  static MessageType FromValue(uint16_t v);
  std::string String() const;
  // As a setter: sets the message's type.
  operator Setter() const;  // NOLINT(google-explicit-constructor)
  friend bool operator==(const MessageType&, const MessageType&) = default;
};

inline constexpr MessageType kBindingRequest{kMethodBinding, MessageClass::kRequest};
inline constexpr MessageType kBindingSuccess{kMethodBinding, MessageClass::kSuccessResponse};
inline constexpr MessageType kBindingError{kMethodBinding, MessageClass::kErrorResponse};
inline constexpr MessageType kAllocateRequest{kMethodAllocate, MessageClass::kRequest};
inline constexpr MessageType kAllocateSuccess{kMethodAllocate, MessageClass::kSuccessResponse};
inline constexpr MessageType kRefreshRequest{kMethodRefresh, MessageClass::kRequest};
inline constexpr MessageType kRefreshSuccess{kMethodRefresh, MessageClass::kSuccessResponse};
inline constexpr MessageType kCreatePermissionRequest{kMethodCreatePermission,
                                                      MessageClass::kRequest};
inline constexpr MessageType kChannelBindRequest{kMethodChannelBind, MessageClass::kRequest};
inline constexpr MessageType kChannelBindSuccess{kMethodChannelBind,
                                                 MessageClass::kSuccessResponse};
inline constexpr MessageType kDataIndication{kMethodData, MessageClass::kIndication};
inline constexpr MessageType kSendIndication{kMethodSend, MessageClass::kIndication};

// Attribute types.
inline constexpr uint16_t kAttrMappedAddress = 0x0001;
inline constexpr uint16_t kAttrUsername = 0x0006;
inline constexpr uint16_t kAttrMessageIntegrity = 0x0008;
inline constexpr uint16_t kAttrErrorCode = 0x0009;
inline constexpr uint16_t kAttrUnknownAttributes = 0x000A;
inline constexpr uint16_t kAttrChannelNumber = 0x000C;
inline constexpr uint16_t kAttrLifetime = 0x000D;
inline constexpr uint16_t kAttrXorPeerAddress = 0x0012;
inline constexpr uint16_t kAttrData = 0x0013;
// Our own peers' nomination attribute shares the number of TURN's DATA; it only travels in
// Binding requests between peers, DATA only in Data and Send indications.
inline constexpr uint16_t kAttrNomination = 0x0013;
inline constexpr uint16_t kAttrRealm = 0x0014;
inline constexpr uint16_t kAttrNonce = 0x0015;
inline constexpr uint16_t kAttrXorRelayedAddress = 0x0016;
inline constexpr uint16_t kAttrRequestedTransport = 0x0019;
inline constexpr uint16_t kAttrDontFragment = 0x001A;
inline constexpr uint16_t kAttrXorMappedAddress = 0x0020;
inline constexpr uint16_t kAttrSoftware = 0x8022;
inline constexpr uint16_t kAttrFingerprint = 0x8028;

// One attribute as it stands in `raw`: its value is raw[offset, offset + length).
struct RawAttribute {
  uint16_t type = 0;
  uint16_t length = 0;
  size_t offset = 0;
};

// Fixed errors of the coder.
const Error& ErrAttributeNotFound();    // "attribute not found"
const Error& ErrAttributeSize();        // "attribute size is invalid"
const Error& ErrIntegrityMismatch();    // "integrity check failed"
const Error& ErrFingerprintMismatch();  // "fingerprint check failed"

class Message {
 public:
  MessageType type;
  TransactionID transaction_id{};
  std::vector<uint8_t> raw;
  std::vector<RawAttribute> attributes;

  Message() { Reset(); }

  // Drops every attribute and writes the header (type, length 0, cookie, transaction id).
  void Reset();
  // Rewrites the header from `type`, `transaction_id` and the current attribute length.
  void WriteHeader();
  void SetType(MessageType t);
  // Appends one attribute (with zero padding to a multiple of 4) and updates the length.
  void Add(uint16_t attr_type, std::span<const uint8_t> value);
  // Reset, then the setters in order.
  Error Build(const std::vector<Setter>& setters);
  // Decodes `bytes` into this message; on error the message is left empty (Reset).
  Error Decode(std::span<const uint8_t> bytes);

  // The value of the first attribute of that type.
  std::optional<std::span<const uint8_t>> Get(uint16_t attr_type) const;
  bool Contains(uint16_t attr_type) const { return Get(attr_type).has_value(); }
  const RawAttribute* Find(uint16_t attr_type) const;
  // Length of the attribute part (the header's length field).
  size_t Length() const { return raw.size() - kHeaderSize; }
  void CopyTransactionIDTo(Message& other) const;
  // "Binding request l=8 attrs=1 id=..." (the transaction id in Base64).
  std::string String() const;

 private:
  void SetLength(size_t n);
};

// A message decoded from `bytes`, or the decoding error.
Result<Message> Decode(std::span<const uint8_t> bytes);
// Whether the bytes look like a STUN message (top bits 00 and the magic cookie) without
// decoding the attributes.
bool IsMessage(std::span<const uint8_t> bytes);

}  // namespace tv::peerlink::stun
