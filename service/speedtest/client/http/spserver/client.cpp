#include "speedtest/client/http/spserver/client.h"

#include <chrono>
#include <thread>

#include "kit/waitgroup.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/client/http/json_request.h"
#include "speedtest/server/util/tx_data_source.h"

namespace tv::speedtest::spserver {
namespace {

using server::util::SpeedtestTxDataSource;

// Bound of an error answer's body kept for its error text.
constexpr size_t kMaxErrorBody = 1 << 20;

// Upload pieces that may wait for the counter: 2 MiB of 32 KiB pieces.
constexpr size_t kQueuedPieces = 64;

class DownloadHandler : public http::ResponseHandler {
 public:
  DownloadHandler(Context ctx, Chan<int64_t> counts, int64_t estimate, size_t readLen)
      : ctx_(std::move(ctx)), counts_(std::move(counts)), estimate_(estimate), readLen_(readLen) {}

  Error OnHeaders(const http::Response& r) override {
    ok_ = r.status >= 200 && r.status <= 299;
    return counts_.Send(ctx_, estimate_);
  }

  Error OnBody(const char* data, size_t n) override {
    if (!ok_) {
      errorBody.append(data,
                       std::min(n, kMaxErrorBody - std::min(kMaxErrorBody, errorBody.size())));
      return {};
    }
    // The bytes that arrived together make one read, of at most the read buffer's length.
    pending_ += n;
    while (readLen_ > 0 && pending_ >= readLen_) {
      if (Error err = counts_.Send(ctx_, static_cast<int64_t>(readLen_))) return err;
      pending_ -= readLen_;
    }
    return {};
  }

  // The socket has nothing more for now: what arrived makes one read.
  Error OnPause() override { return Flush(); }

  // Hands over what has arrived and not yet been counted.
  Error Flush() {
    if (pending_ == 0) return {};
    size_t k = pending_;
    pending_ = 0;
    return counts_.Send(ctx_, static_cast<int64_t>(k));
  }

  std::string errorBody;

 private:
  Context ctx_;
  Chan<int64_t> counts_;
  int64_t estimate_;
  size_t readLen_;
  size_t pending_ = 0;
  bool ok_ = false;
};

class PingHandler : public http::ResponseHandler {
 public:
  explicit PingHandler(std::chrono::steady_clock::time_point start) : start_(start) {}
  Error OnHeaders(const http::Response&) override {
    elapsed = std::chrono::steady_clock::now() - start_;
    return {};
  }
  Error OnBody(const char*, size_t) override { return {}; }
  Duration elapsed{0};

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

Result<api::HelloResponse> Client::GetHello(const Context& ctx, const std::string& baseUrl) {
  auto req = api::GetHelloRequest(ctx, baseUrl, Token);
  if (!req.ok()) return Join({http::RestRequestCreationError(), req.error()});
  req->header.Set("User-Agent", UserAgent);
  return http::ProcessRequestWithJsonResponse<api::HelloResponse>(*RestClient, *req);
}

Result<Duration> Client::GetPing(const Context& ctx, const std::string& baseUrl) {
  auto req = api::GetPingRequest(ctx, baseUrl);
  if (!req.ok()) return Join({http::RestRequestCreationError(), req.error()});
  req->header.Set("User-Agent", UserAgent);
  PingHandler h(std::chrono::steady_clock::now());
  auto r = RestClient->Do(*req, h);
  if (!r.ok()) return Join({http::IOError(), r.error()});
  http::DrainAndCloseHttpResponse(&*r);
  return h.elapsed;
}

Transfer Client::DownloadFile(const Context& ctx, int64_t size, const BufferView& readBuffer,
                              const std::string& baseUrl) {
  Transfer t{Chan<int64_t>(0), Chan<Error>(0)};
  auto rest = RestClient;
  auto req = api::GetDownloadRequest(ctx, baseUrl, Token, size);
  std::string agent = UserAgent;
  size_t readLen = readBuffer.size;
  Go([t, rest, ctx, req = std::move(req), agent, readLen]() mutable {
    auto finish = [&] {
      t.errors.Close();
      t.counts.Close();
    };
    if (!req.ok()) {
      (void)t.errors.Send(ctx, Join({http::RestRequestCreationError(), req.error()}));
      return finish();
    }
    int64_t estimate = httpx::GetRequestHeaderSizeApproximate(req->header);
    req->header.Set("User-Agent", agent);
    DownloadHandler h(ctx, t.counts, estimate, readLen);
    auto r = rest->Do(*req, h);
    (void)h.Flush();
    Error err;
    if (!r.ok()) {
      err = Join({http::IOError(), r.error()});
    } else if (r->status < 200 || r->status > 299) {
      err =
          r->body_error ? r->body_error : http::HttpStatusError(r->status, std::move(h.errorBody));
    } else if (r->body_error) {
      err = Join({http::RestResponseBodyError(), r->body_error});
    }
    if (err) (void)t.errors.Send(ctx, err);
    finish();
  });
  return t;
}

Transfer Client::UploadFile(const Context& ctx, int64_t size, bool randomContent,
                            const BufferView& writeBuffer, const std::string& baseUrl) {
  Transfer t{Chan<int64_t>(0), Chan<Error>(0)};
  auto rest = RestClient;
  auto src = std::make_shared<SpeedtestTxDataSource>(size, randomContent, writeBuffer);
  auto req = ServerVersion ? api::GetUploadRequest(ctx, baseUrl, Token, src)
                           : api::GetUploadRequestLegacy(ctx, baseUrl, Token, src);
  std::string agent = UserAgent;
  Go([t, rest, ctx, src, req = std::move(req), agent]() mutable {
    if (!req.ok()) {
      (void)t.errors.Send(ctx, Join({http::RestRequestCreationError(), req.error()}));
      t.counts.Close();
      t.errors.Close();
      return;
    }
    req->header.Set("User-Agent", agent);

    // The source reports the head as it went on the wire, then the body's pieces: an estimate
    // of the head counted with every transfer overstated small uploads on slow links. Pieces
    // queue while the counter passes the last count on, and what queued goes on as one count:
    // the transport's thread does not wait for each piece's hand-over, and on a fast link the
    // consumers see fewer, larger counts instead of a hand-over per 32 KiB.
    auto [cctx, stop] = WithCancel(ctx);
    Chan<int64_t> sourceCounts(kQueuedPieces);
    src->AttachCounter(sourceCounts, cctx);
    std::thread counter([counts = t.counts, sourceCounts, cctx = cctx] {
      for (;;) {
        std::optional<int64_t> v;
        if (Select(OnRecv(sourceCounts, v), OnDone(cctx)) == 1 || !v) break;
        int64_t sum = *v;
        while (auto more = sourceCounts.TryRecv()) sum += *more;
        if (counts.Send(cctx, sum)) break;
      }
      counts.Close();
    });

    auto r = rest->Do(*req);
    Error failure;
    if (!r.ok())
      failure = Join({http::IOError(), r.error()});
    else
      failure = http::ReadResponseHttpError(*r);
    if (failure) {
      // The pieces that went out still count (the last one, unconfirmed, does not); closing the
      // source's channel lets the counter pass on what queued and end, before the error goes
      // out, so no count can follow the error.
      src->Detach();
      counter.join();
      (void)t.errors.Send(ctx, failure);
    } else {
      src->OnFileAck();  // the last count; closing the source's channel ends the counter
      counter.join();
    }
    if (r.ok()) http::DrainAndCloseHttpResponse(&*r);
    stop();
    src->Detach();
    t.errors.Close();
  });
  return t;
}

std::shared_ptr<Client> defaultHttpSpeedtestClientFactory::New(
    const std::optional<HttpSpeedtestClientBuffers>& buffers,
    const std::optional<std::string>& serverVersion) {
  HttpSpeedtestClientBuffers b = buffers.value_or(HttpSpeedtestClientBuffers{});
  std::optional<std::string> bindIp =
      localAddr_ ? httpx::IpOfNetworkAddress(*localAddr_) : std::nullopt;
  auto c = std::make_shared<Client>();
  c->RestClient = http::NewClient(Duration(0), [&](http::Transport& t) {
    t.maxIdleConns = 0;
    t.idleConnTimeout = std::chrono::seconds(10);
    t.readBufferSize = b.AppRx;
    t.writeBufferSize = b.AppTx;
    t.dialer = httpx::DialerBuilder{std::chrono::seconds(5), std::chrono::seconds(30), bindIp,
                                    std::nullopt};
    if (b.TcpRx || b.TcpTx) {
      tcp::SocketOptions o;
      if (b.TcpRx) o.SetTcpBufferReadSize(*b.TcpRx);
      if (b.TcpTx) o.SetTcpBufferWriteSize(*b.TcpTx);
      t.dialer.tcpOptions = o;
    }
  });
  c->Token = token_;
  c->UserAgent = userAgent_;
  if (serverVersion && !serverVersion->empty()) c->ServerVersion = serverVersion;
  return c;
}

}  // namespace tv::speedtest::spserver
