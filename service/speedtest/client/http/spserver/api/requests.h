// Request builders of a speed-test server: /hello, /ping, /download and /upload (raw, or the
// legacy multipart form for servers that tell no version). "User-Agent" is added by the client.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/json.h"
#include "speedtest/client/http/client.h"
#include "speedtest/server/util/tx_data_source.h"

namespace tv::speedtest::spserver::api {

struct HelloResponse {
  std::optional<std::string> Version;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("version", &HelloResponse::Version));
  }
};

// "spData<n>", n a random non-negative 63-bit number drawn once per process.
const std::string& multipartBoundary();

Result<http::Request> GetHelloRequest(const Context& ctx, const std::string& base,
                                      const std::string& token);
Result<http::Request> GetPingRequest(const Context& ctx, const std::string& base);
Result<http::Request> GetDownloadRequest(const Context& ctx, const std::string& base,
                                         const std::string& token, int64_t size);
Result<http::Request> GetUploadRequest(const Context& ctx, const std::string& base,
                                       const std::string& token,
                                       std::shared_ptr<server::util::SpeedtestTxDataSource> source);
Result<http::Request> GetUploadRequestLegacy(
    const Context& ctx, const std::string& base, const std::string& token,
    std::shared_ptr<server::util::SpeedtestTxDataSource> source);

// The multipart stream around the source's bytes: preamble, data, closing line.
struct MultipartFrame {
  std::string preamble, closing;
  int64_t overhead() const { return static_cast<int64_t>(preamble.size() + closing.size()); }
};
MultipartFrame newMultipartUploadStreamFrame(const std::string& partName,
                                             const std::string& fileName,
                                             const std::string& boundary);

}  // namespace tv::speedtest::spserver::api
