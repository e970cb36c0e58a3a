// The HTTP client of the speed-test module, on libcurl. Each client owns a private pool of
// transfer handles (and so of connections), idle ones kept per server; HTTP/1.1 is pinned so that
// a count of connections is a count of TCP connections. A client may be used by several tasks at
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/context.h"
#include "kit/error.h"
#include "speedtest/client/http/url.h"
#include "speedtest/utils/httpx/dialer.h"
#include "speedtest/utils/httpx/header.h"

namespace tv::speedtest::http {

using httpx::Header;

// A request body produced on demand while the request is sent.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to `n` bytes of `dst` and returns how many; 0 = end of the body. An error ends the
  // exchange with that error.
  virtual Result<size_t> Fill(char* dst, size_t n) = 0;
  // The request's head, `bytes` long as it went on the wire, has been sent; called once, before
  // the first Fill.
  virtual void OnHeadSent(int64_t bytes) { (void)bytes; }
};

// A body holding `s`.
std::shared_ptr<BodySource> StringBody(std::string s);

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  Context ctx = Context::Background();
  // With a body: sent with Content-Length `content_length`, never chunked.
  std::shared_ptr<BodySource> body;
  int64_t content_length = 0;
};

// A request for `method` on `base` joined with `path` and `query` (keys in ascending order).
Result<Request> NewRequest(const Context& ctx, const std::string& method, const std::string& base,
                           const std::string& path, const QueryParams& query = {});

// An answer. The exchange reads the body itself: a buffered exchange keeps it in `body`, a
// streamed one hands it to its handler. `body_error` is set when reading the body failed.
struct Response {
  int status = 0;
  Header header;
  std::string url;
  std::string body;
  Error body_error;
};

// Receives a streamed answer: its status and headers as soon as they have arrived, then the body.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual Error OnHeaders(const Response&) { return {}; }
  // An error stops reading; it becomes the answer's body error.
  virtual Error OnBody(const char* data, size_t n) = 0;
  // Called when the transport has handed over all the body bytes that were ready and is about to
  // wait for more: what arrived together can be treated as one read. An error stops reading.
  virtual Error OnPause() { return {}; }
};

// The transport settings a client is made with; a modifier handed to NewClient may change them.
struct Transport {
  httpx::DialerBuilder dialer;
  int maxIdleConns = 100;  // pooled transfer handles kept; 0 = no limit
  Duration idleConnTimeout = std::chrono::seconds(90);
  int64_t readBufferSize = 0;  // 0 = libcurl's default
  int64_t writeBufferSize = 0;
  std::string caBundle;  // PEM file of trusted CAs; empty = system store
  bool followRedirects = true;
  // Upper bound of a body that a buffered exchange keeps (outside services' answers).
  int64_t maxBufferedBody = 8 << 20;
};

// The platform defaults: dial time-out 30 s, keep-alive 15 s, proxy from the environment, TLS
// verified against the CA bundle named by TIVORAN_CA_BUNDLE (else the system store).
Transport DefaultTransport();

// The exchange hook: handed the request and the function that performs the round trip.
using RoundTripFunc = std::function<Result<Response>(Request&)>;
using DoAroundFunc = std::function<Result<Response>(Request&, const RoundTripFunc&)>;
// The package-wide hook: logs "---> METHOD URL" and "<--- STATUS URL (N ms)" when HTTP is on.
extern DoAroundFunc DefaultDoAround;

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer (up to the transport's body bound). The error
  // is the transport's (no answer: refused, timed out, cancelled, TLS failure).
  Result<Response> Do(Request& req);
  // Sends the request and streams the answer to `handler`.
  Result<Response> Do(Request& req, ResponseHandler& handler);

  // Closes the pooled connections that no exchange is using.
  void CloseIdleConnections();

  const Transport& transport() const { return transport_; }
  Duration timeout() const { return timeout_; }

 private:
  friend std::shared_ptr<Client> NewClient(Duration, const std::function<void(Transport&)>&);
  struct Handle;
  Client(Duration timeout, Transport t);
  Result<Response> RoundTrip(Request& req, ResponseHandler& handler);
  // An idle handle whose connection goes to `origin`, else a new one.
  Handle* Acquire(const std::string& origin);
  void Release(Handle* h);

  Duration timeout_;
  Transport transport_;
  std::mutex mu_;
  std::vector<Handle*> idle_;
};

// A client with its own pool, the transport modified by `modifier`, and `timeout` bounding a
// whole exchange from sending the request to the end of its body (0 = no bound).
std::shared_ptr<Client> NewClient(Duration timeout,
                                  const std::function<void(Transport&)>& modifier = nullptr);

// No error for a status 200..299. Otherwise the body read error alone when the body could not be
// read, else the joined error of RestRequestFailedError and a RestHttpError.
Error ReadResponseHttpError(const Response& resp);

// Lets go of an answer's body (the exchange has already read it, so the connection is back in
// its pool); an absent answer is fine.
void DrainAndCloseHttpResponse(Response* resp);

}  // namespace tv::speedtest::http
