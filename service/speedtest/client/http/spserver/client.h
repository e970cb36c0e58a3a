// The client of a speed-test server: version, ping, and download and upload transfers that
// report their byte counts on channels while they run. One client per worker.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/chan.h"
#include "kit/context.h"
#include "speedtest/client/http/client.h"
#include "speedtest/client/http/spserver/api/requests.h"
#include "speedtest/server/util/buffer_service.h"

namespace tv::speedtest::spserver {

using server::util::BufferView;

struct HttpSpeedtestClientBuffers {
  int64_t AppRx = 524288;  // read buffer of each connection
  int64_t AppTx = 524288;  // write buffer of each connection
  std::optional<int> TcpRx;
  std::optional<int> TcpTx;
};

// The two channels of a transfer, both unbuffered. `errors` carries at most one error, `counts`
// only positive byte counts; both close when the transfer's task has ended.
struct Transfer {
  Chan<int64_t> counts;
  Chan<Error> errors;
};

class Client {
 public:
  Result<api::HelloResponse> GetHello(const Context& ctx, const std::string& baseUrl);
  // Time until the answer's status and headers arrived; any HTTP answer counts.
  Result<Duration> GetPing(const Context& ctx, const std::string& baseUrl);
  // Counts the header estimate first, then every read of at most the read buffer's length.
  Transfer DownloadFile(const Context& ctx, int64_t size, const BufferView& readBuffer,
                        const std::string& baseUrl);
  // Raw upload when the server told a version, else the legacy multipart form.
  Transfer UploadFile(const Context& ctx, int64_t size, bool randomContent,
                      const BufferView& writeBuffer, const std::string& baseUrl);

  std::shared_ptr<http::Client> RestClient;
  std::string Token;
  std::string UserAgent;
  std::optional<std::string> ServerVersion;
};

class HttpSpeedtestClientFactory {
 public:
  virtual ~HttpSpeedtestClientFactory() = default;
  virtual std::shared_ptr<Client> New(const std::optional<HttpSpeedtestClientBuffers>& buffers,
                                      const std::optional<std::string>& serverVersion) = 0;
};

class defaultHttpSpeedtestClientFactory : public HttpSpeedtestClientFactory {
 public:
  defaultHttpSpeedtestClientFactory(std::string token, std::string userAgent,
                                    std::optional<std::string> localAddr)
      : token_(std::move(token)),
        userAgent_(std::move(userAgent)),
        localAddr_(std::move(localAddr)) {}
  // A new client with its own connection pool; an empty version counts as none.
  std::shared_ptr<Client> New(const std::optional<HttpSpeedtestClientBuffers>& buffers,
                              const std::optional<std::string>& serverVersion) override;

 private:
  std::string token_;
  std::string userAgent_;
  std::optional<std::string> localAddr_;
};

}  // namespace tv::speedtest::spserver
