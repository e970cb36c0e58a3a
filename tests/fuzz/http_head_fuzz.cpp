// The API's reading of a request head: the HTTP parser as the server sets it up (head bound,
// body left unread), then the router's matching, path cleaning, variables and checks on what
// it parsed. A hostile local process sends any bytes it likes.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "daemon/api/router.h"
#include "daemon/auth/auth.h"

namespace {

namespace http = boost::beast::http;

// The server's bound on a request head.
constexpr uint32_t kHeadLimit = 16u << 10;

const tv::api::Router& TheRouter() {
  static const tv::api::Router router;
  return router;
}

const tv::auth::Authenticator& TheAuthenticator() {
  static const auto auth = tv::auth::Authenticator::WithToken(std::string(64, 'a'));
  return *auth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeadLimit);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::system::error_code ec;
  size_t used = 0;
  while (used < size && !parser.is_header_done()) {
    const size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (ec || !parser.is_header_done()) return 0;
  const tv::api::RawRequest& req = parser.get();
  tv::api::Router::Outcome out = TheRouter().Route(req, TheAuthenticator());
  (void)out.response.body.size();
  (void)tv::api::CleanPath(std::string_view(req.target().data(), req.target().size()));
  auto host = req.find(http::field::host);
  if (host != req.end())
    (void)tv::api::IsLoopbackHost(std::string_view(host->value().data(), host->value().size()));
  return 0;
}
