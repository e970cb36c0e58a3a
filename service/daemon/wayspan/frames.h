// The framing of the secret exchange with a console over MQTT: a message payload is a run of
// frames (type, format, compressed flag, a reserved byte, a 4-byte big-endian length, data),
// whose data is usually a zlib stream of a JSON record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "kit/error.h"
#include "kit/json.h"

namespace tv::wayspan {

// The largest payload the exchange reads, and the most a zlib stream may decompress to.
inline constexpr size_t kMaxMessagePayload = 64 * 1024;
inline constexpr size_t kMaxInflated = 64 * 1024;

inline constexpr uint8_t kHeaderFrameType = 1, kHeaderFrameFormat = 1;
inline constexpr uint8_t kBodyFrameType = 2, kBodyFrameFormat = 3;

// zlib (RFC 1950) at the default level, without a preset dictionary.
Result<std::string> Deflate(std::string_view data);
// The zlib stream's data: an unreadable stream header is an error; a failure inside the
// stream ends the data there without one; more than kMaxInflated is an error.
Result<std::string> Inflate(std::string_view data);

// One frame with its 8-byte head.
std::string EncodeFrame(uint8_t type, uint8_t format, bool compressed, std::string_view data);

// Reads frames one after another from a payload. A byte missing at the end reads as 0, and a
// length past the end takes what is left.
class FrameReader {
 public:
  explicit FrameReader(std::string_view payload) : payload_(payload) {}
  // The next frame's data (inflated when its flag is 1), or "unexpected type: expected=%d
  // received=%d" / "unexpected format: expected=%d received=%d".
  Result<std::string> Next(uint8_t type, uint8_t format);

 private:
  uint8_t Byte();
  std::string_view payload_;
  size_t pos_ = 0;
};

// The access request: a header frame and a body frame, both JSON records compressed.
struct MQTTHeaders {
  std::string ContentType;
  static constexpr auto JsonFields() {
    return std::make_tuple(
        tv::json::Field("content-type", &MQTTHeaders::ContentType, tv::json::kOmitEmpty));
  }
};

struct MQTTHeader {
  std::string Method;
  std::string Path;
  std::string Id;
  std::string Type;
  MQTTHeaders Headers;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("method", &MQTTHeader::Method), Field("path", &MQTTHeader::Path),
                           Field("id", &MQTTHeader::Id),
                           Field("type", &MQTTHeader::Type, tv::json::kOmitEmpty),
                           Field("headers", &MQTTHeader::Headers));
  }
};

struct MQTTBody {
  std::string ClientId;
  std::string ClientName;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("client_id", &MQTTBody::ClientId),
                           Field("client_name", &MQTTBody::ClientName));
  }
};

// The console's reply body.
struct Body {
  std::string Secret;
  std::string Token;  // not used
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("secret", &Body::Secret), Field("token", &Body::Token));
  }
};

inline constexpr std::string_view kAccessRequestPath =
    "/proxy/network/v2/api/site/default/wayspan/access-request";

// The two frames of a message whose header and body are the JSON of `header` and `body`.
template <class H, class B>
Result<std::string> EncodeMessage(const H& header, const B& body) {
  auto h = Deflate(tv::json::Encode(header));
  if (!h) return h.error();
  auto b = Deflate(tv::json::Encode(body));
  if (!b) return b.error();
  return EncodeFrame(kHeaderFrameType, kHeaderFrameFormat, true, *h) +
         EncodeFrame(kBodyFrameType, kBodyFrameFormat, true, *b);
}

// The secret of a reply: its header frame (type 1, format 1), then its body frame (type 2,
// format 3) decoded as Body.
Result<std::string> SecretFromReply(std::string_view payload);

}  // namespace tv::wayspan
