// The HTTPS client through which the service calls outside services. Certificates are always
// verified (against the CA bundle of TIVORAN_CA_BUNDLE when set, else the system's), except on
// a client made for a LAN probe that a device's own certificate cannot pass; that choice lives
// in the client's options and never changes another client or a process-wide default.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/clock.h"
#include "kit/context.h"
#include "kit/error.h"

namespace tv::https {

struct Options {
  // CA bundle file; empty: TIVORAN_CA_BUNDLE when set, else the system's bundle.
  std::string ca_bundle;
  // Off only for the LAN probes that must accept a device's self-signed certificate.
  bool verify = true;
  Duration connect_timeout = std::chrono::seconds(10);
  // Whole-request limit; zero: none beyond the context's.
  Duration timeout = std::chrono::seconds(60);
  // Bodies larger than this end the request with ErrBodyTooLarge().
  size_t max_body = 16u << 20;
  int max_redirects = 10;
};

struct Header {
  std::string name, value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase (empty over HTTP/2)
  std::vector<Header> headers;
  std::string body;
  // The first header of that name, compared without regard to case; empty when absent.
  std::string HeaderValue(std::string_view name) const;
};

// A body past Options::max_body.
const Error& ErrBodyTooLarge();

class Client {
 public:
  explicit Client(Options options = Options());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer; any status is an answer, not an error.
  // Errors are transport failures, a body too large, or the context's end.
  Result<Response> Do(const Context& ctx, const Request& request);
  const Options& options() const { return options_; }

 private:
  CURL* Take();
  void Give(CURL* handle);
  Options options_;
  std::mutex mu_;
  std::vector<CURL*> idle_;  // handles kept for their connections
};

// The shared client of the service's outside calls (verification on).
Client& Shared();

}  // namespace tv::https
