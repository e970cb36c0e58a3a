/*
 * Builds the requests for a speed-test server without sending them; an error from NewRequest goes
 * back unchanged, for the caller to wrap. The two upload builders attach a SourceBody, from which
 * the transport pulls the data while sending. It draws chunks from the data source and tells it
 * when the head and each piece go out, which is where the upload's byte counts come from. Body
 * lengths are fixed in advance, so what SourceBody delivers must match the content_length set
 * here.
 */
#include "speedtest/client/http/spserver/api/requests.h"

#include <cstring>
#include <random>

#include "kit/format.h"
#include "speedtest/client/http/url.h"

namespace tv::speedtest::spserver::api {
namespace {

using server::util::SpeedtestTxDataSource;

// Hands the source's chunks to the transport as it pulls the body, a piece at a time. The
// transport asks for more only once it has sent all it took before, so that is when the previous
// piece counts as written.
class SourceBody : public http::BodySource {
 public:
  // With the default empty texts, stages 0 and 2 add no bytes, so raw and multipart uploads share
  // one path.
  SourceBody(std::shared_ptr<SpeedtestTxDataSource> src, std::string preamble = {},
             std::string closing = {})
      : src_(std::move(src)), preamble_(std::move(preamble)), closing_(std::move(closing)) {}

  void OnHeadSent(int64_t bytes) override { src_->HeadSent(bytes); }

  // Walks the stages 0 preamble, 1 data, 2 closing, 3 done, and resumes where the last call
  // stopped. For n above zero it returns 0 only once everything has been delivered.
  Result<size_t> Fill(char* dst, size_t n) override {
    size_t out = 0;
    while (out < n) {
      if (stage_ == 0) {
        out += Copy(preamble_, dst + out, n - out);
        // The closing text uses pos_ too, so it must start again from zero.
        if (pos_ == preamble_.size()) stage_ = 1, pos_ = 0;
      } else if (stage_ == 1) {
        if (left_ == 0) {
          chunk_len_ = src_->BeginWrite();
          // An empty chunk means the data has ended; the closing text can still go out in this
          // same call.
          if (chunk_len_ == 0) {
            stage_ = 2;
            continue;
          }
          left_ = chunk_len_;
        }
        // Bounded by the room in dst, the rest of the chunk and the counting unit: with room for
        // 100 bytes and 40 left in the chunk, k is 40.
        size_t k = std::min({n - out, left_, server::util::kCountedPiece});
        src_->BeginPiece();
        // In a chunk of 1000 bytes with 400 left, the copy starts at offset 600.
        std::memcpy(dst + out, src_->chunk() + (chunk_len_ - left_), k);
        out += k;
        left_ -= k;
        src_->EndPiece(k);
        // One piece per call: its count goes out when the transport comes back for more.
        break;
      } else if (stage_ == 2) {
        out += Copy(closing_, dst + out, n - out);
        if (pos_ == closing_.size()) stage_ = 3;
      } else {
        break;
      }
    }
    return out;
  }

 private:
  // Copies as much of s as fits and advances pos_, so a text may be split over several calls.
  size_t Copy(const std::string& s, char* dst, size_t n) {
    size_t k = std::min(n, s.size() - pos_);
    std::memcpy(dst, s.data() + pos_, k);
    pos_ += k;
    return k;
  }

  std::shared_ptr<SpeedtestTxDataSource> src_;
  std::string preamble_, closing_;
  int stage_ = 0;
  size_t pos_ = 0;
  size_t chunk_len_ = 0, left_ = 0;
};

}  // namespace

const std::string& multipartBoundary() {
  static const std::string b = [] {
    std::random_device rd;
    // Two draws fill the 64 bits; the mask clears the top one, which leaves at most 19 decimal
    // digits.
    uint64_t v = ((static_cast<uint64_t>(rd()) << 32) ^ rd()) & 0x7fffffffffffffffull;
    return Sprintf("spData%d", v);
  }();
  return b;
}

MultipartFrame newMultipartUploadStreamFrame(const std::string& partName,
                                             const std::string& fileName,
                                             const std::string& boundary) {
  MultipartFrame f;
  f.preamble = Sprintf(
      "--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n%s\r\n\r\n",
      boundary, partName, fileName, Sprintf("%s: %s", "Content-Type", "application/octet-stream"));
  // The leading line break belongs to the delimiter, not to the uploaded data.
  f.closing = Sprintf("\r\n--%s--\r\n", boundary);
  return f;
}

Result<http::Request> GetHelloRequest(const Context& ctx, const std::string& base,
                                      const std::string& token) {
  auto req = http::NewRequest(ctx, "GET", base, "/hello");
  if (req.ok()) req->header.Set("x-test-token", token);
  return req;
}

Result<http::Request> GetPingRequest(const Context& ctx, const std::string& base) {
  return http::NewRequest(ctx, "GET", base, "/ping");
}

Result<http::Request> GetDownloadRequest(const Context& ctx, const std::string& base,
                                         const std::string& token, int64_t size) {
  auto req = http::NewRequest(ctx, "GET", base, "/download", {{"size", std::to_string(size)}});
  if (!req.ok()) return req;
  req->header.Set("x-test-token", token);
  // Asks for an uncompressed body, so that the bytes counted on arrival correspond to the size
  // requested.
  req->header.Set("Accept-Encoding", "identity");
  return req;
}

Result<http::Request> GetUploadRequest(const Context& ctx, const std::string& base,
                                       const std::string& token,
                                       std::shared_ptr<SpeedtestTxDataSource> source) {
  auto req = http::NewRequest(ctx, "POST", base, "/upload");
  if (!req.ok()) return req;
  req->header.Set("x-test-token", token);
  req->header.Set("Content-Type", "application/octet-stream");
  // Must come before the next line, which moves `source` away and leaves it null.
  req->content_length = source->FileSize;
  req->body = std::make_shared<SourceBody>(std::move(source));
  return req;
}

Result<http::Request> GetUploadRequestLegacy(const Context& ctx, const std::string& base,
                                             const std::string& token,
                                             std::shared_ptr<SpeedtestTxDataSource> source) {
  auto req = http::NewRequest(ctx, "POST", base, "/upload");
  if (!req.ok()) return req;
  MultipartFrame frame = newMultipartUploadStreamFrame("speed", "upload", multipartBoundary());
  req->header.Set("x-test-token", token);
  // Has to be the same boundary as in the frame, or the server cannot find the part.
  req->header.Set("Content-Type", "multipart/form-data; boundary=" + multipartBoundary());
  // The length covers the frame as well: with a 25-character boundary it adds 169 bytes, so
  // 1000000 bytes of data give 1000169.
  req->content_length = source->FileSize + frame.overhead();
  req->body = std::make_shared<SourceBody>(std::move(source), frame.preamble, frame.closing);
  return req;
}

}  // namespace tv::speedtest::spserver::api
