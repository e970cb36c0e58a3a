// The API's router: the fixed route table, path cleaning, matching and the checks that run
// before every handler of a matched route (CORS, Host, client header, token).
//
// Other packages put their handlers into the table before the API starts:
//
//   api.router().Handle("POST", "/secrets/update", [&](const tv::api::Request& r) {
//     Update body;
//     if (auto err = tv::json::Decode(r.body(), body)) return tv::api::ErrorResponse(400, "bad
//     request"); return tv::api::JsonResponse(200, Answer{...});
//   });
//
// Every route of the table exists from the start; until its package registers a handler it
// answers 501 {"error":"not implemented"}. Handlers run on the API's worker pool, never on the
// network threads, so they may block.
#pragma once

#include <boost/beast/http.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/error.h"
#include "kit/json.h"

namespace tv::auth {
class Authenticator;
}

namespace tv::api {

namespace http = boost::beast::http;
using RawRequest = http::request<http::string_body>;

// The error body of the API: {"error":"..."}.
struct ApiError {
  std::string error;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("error", &ApiError::error));
  }
};

// What a handler sees of a request.
class Request {
 public:
  Request(const RawRequest& raw, std::string path, std::string query,
          std::map<std::string, std::string> vars)
      : raw_(raw), path_(std::move(path)), query_(std::move(query)), vars_(std::move(vars)) {}

  std::string_view method() const { return raw_.method_string(); }
  // The (decoded, canonical) path and the raw query text without "?".
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  // The value of a path variable such as {ip}; empty when the route has none of that name.
  std::string Var(const std::string& name) const;
  const std::map<std::string, std::string>& vars() const { return vars_; }
  // The first value of a header (name compared without case); empty when absent.
  std::string_view Header(std::string_view name) const;
  const std::string& body() const { return raw_.body(); }
  const RawRequest& raw() const { return raw_; }

 private:
  const RawRequest& raw_;
  std::string path_;
  std::string query_;
  std::map<std::string, std::string> vars_;
};

struct Response {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order

  void Set(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  bool Has(std::string_view name) const;
};

using Handler = std::function<Response(const Request&)>;

// A JSON answer with Content-Type "application/json".
template <class T>
Response JsonResponse(unsigned status, const T& value) {
  Response r{status, json::Encode(value), {}};
  r.Set("Content-Type", "application/json");
  return r;
}
// An ApiError answer: {"error":"<text>"} with Content-Type "application/json".
Response ErrorResponse(unsigned status, std::string text);

// True when one of the comma-separated tokens of any `field` line equals `token` without
// regard to case.
bool HasToken(const RawRequest& req, http::field field, std::string_view token);

// Path cleaning: leading "/", "." and ".." resolved, runs of "/" made one, a trailing "/" kept
// (except for the root).
std::string CleanPath(std::string_view path);
// Host values the API answers: 127.0.0.1, localhost, ::1 or [::1], with or without a port.
bool IsLoopbackHost(std::string_view host);

// Largest request body a route reads: the pages' small JSON records. The Wi-Fi routes take
// scan rows with raw information elements written as arrays of numbers, up to some 10 KB a
// row; their bound leaves room for a dense scan of several hundred access points. The ping
// targets are a list the pages build from their own settings and history, with no bound of
// their own: a few MiB holds thousands of them.
inline constexpr size_t kSmallBodyLimit = 16u << 10;
inline constexpr size_t kPageLogBodyLimit = 64u << 10;
inline constexpr size_t kPingTargetsBodyLimit = 4u << 20;
inline constexpr size_t kScanBodyLimit = 8u << 20;

class Router {
 public:
  // The full table of the API, every route answering 501 until its handler is registered.
  Router();

  // Puts `handler` on the route with this method ("" for the routes without a method filter)
  // and path template, e.g. Handle("GET", "/crypto/genRSA/{size}", ...). The table is fixed:
  // a route that is not in it is an error.
  Error Handle(std::string_view method, std::string_view path, Handler handler);

  // What to do with one request, from its head alone: the body is read only once the route
  // and the checks have let the request through.
  struct Outcome {
    enum Kind { kAnswer, kHandler, kWebSocket } kind = kAnswer;
    Response response;                 // kAnswer: the whole answer
    const Handler* handler = nullptr;  // kHandler
    size_t body_limit = 0;             // kHandler: the largest body the route reads
    // kHandler: the handler costs seconds of CPU (key generation, key derivation) and runs
    // on the small pool kept for such work, so that it cannot hold up the quick routes.
    bool expensive = false;
    std::string path, query;
    std::map<std::string, std::string> vars;
    // Headers every answer of this request carries (CORS for an allowed Origin).
    std::vector<std::pair<std::string, std::string>> extra_headers;
  };
  Outcome Route(const RawRequest& req, const auth::Authenticator& authenticator) const;

 private:
  struct Entry {
    std::string method;                 // "" = any
    std::string path;                   // template text
    std::vector<std::string> segments;  // split at "/"; "{name}" is a variable
    Handler handler;
    bool websocket = false;
    bool expensive = false;
    size_t body_limit = kSmallBodyLimit;
  };
  void Add(std::string method, std::string path, size_t body_limit = kSmallBodyLimit);
  static bool Match(const Entry& e, const std::vector<std::string_view>& segments,
                    std::map<std::string, std::string>* vars);
  std::vector<Entry> routes_;
};

// Headers added to an answer: the handler's, then `extra`, then Content-Type
// "text/plain; charset=utf-8" when there is a body and no content type.
void Finish(Response& r, const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace tv::api
