/*
 * Holds the API's fixed route table and decides from a request's head what happens to it. Route
 * takes the target apart, decodes and cleans the path, finds the table entry, then checks host,
 * client header and token in that order; the first step that fails fills in the answer and
 * returns. A request that passes gets a pointer to its handler, or is marked for the WebSocket
 * channel. The constructor builds the table and Handle only swaps handlers in it, so registration
 * belongs before the first call of Route.
 */
#include "daemon/api/router.h"

#include <boost/beast/core/string.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "daemon/api/refusal_log.h"
#include "daemon/auth/auth.h"
#include "daemon/logger/log.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::api {
namespace {

constexpr std::string_view kAllowedOrigins[] = {"http://localhost", "http://127.0.0.1",
                                                "https://localhost", "https://127.0.0.1"};

// A path written for a Location header: bytes outside the path alphabet as %XX.
std::string EscapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a signed char from 0x80 up would give a negative index into kHex. A
  // space, 0x20, becomes "%20" from its high half 2 and low half 0. A "?" is escaped as well,
  // since it would otherwise start a query in the Location header.
  for (unsigned char c : s) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The view points into the request and must not outlive it. An absent header and an empty one look
// the same to the caller.
std::string_view First(const RawRequest& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view() : std::string_view(it->value());
}

Response Status(unsigned status) {
  return Response{status, "", {}};
}

}  // namespace

// The static lives inside this one function, so every LogRefusal call, whatever its argument
// types, counts against the same throttle. C++ runs its initialisation once even when several
// threads arrive together.
logger::Throttle& RefusalThrottle() {
  // Lives to the end of the process: refusals may be logged from any thread until then.
  static auto* throttle = new logger::Throttle("refused or malformed API requests");
  return *throttle;
}

std::string Request::Var(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

std::string_view Request::Header(std::string_view name) const {
  auto it = raw_.find(boost::beast::string_view(name.data(), name.size()));
  return it == raw_.end() ? std::string_view() : std::string_view(it->value());
}

bool Response::Has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (boost::beast::iequals(k, boost::beast::string_view(name.data(), name.size()))) return true;
  }
  return false;
}

Response ErrorResponse(unsigned status, std::string text) {
  return JsonResponse(status, ApiError{std::move(text)});
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  // Works as a stack of views into p: a name is pushed and ".." pops the last one. A ".." on an
  // empty stack is dropped, so "/../../a" gives "/a" and cannot climb above the root.
  std::vector<std::string_view> out;
  for (std::string_view seg : Split(p, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string clean;
  for (std::string_view seg : out) {
    clean.push_back('/');
    clean.append(seg);
  }
  if (clean.empty()) return "/";
  // Looks at the input's last byte, not its last segment: "/a/b/../" becomes "/a/", while
  // "/a/b/.." becomes "/a". The root has already returned above, so it does not turn into "//".
  if (p.back() == '/') clean.push_back('/');
  return clean;
}

bool IsLoopbackHost(std::string_view value) {
  // A value that is no authority (a bare "::1") is compared whole. A user name before the host
  // ("x@127.0.0.1", in an absolute target) is never a loopback host.
  std::string_view host = value;
  if (auto authority = boost::urls::parse_authority(value)) {
    if (authority->has_userinfo()) return false;
    host = authority->encoded_host();
  }
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

void Finish(Response& r, const std::vector<std::pair<std::string, std::string>>& extra) {
  // The extra headers go in before the test below, so a Content-Type among them also prevents the
  // default one.
  for (const auto& h : extra) r.headers.push_back(h);
  if (!r.body.empty() && !r.Has("Content-Type")) r.Set("Content-Type", "text/plain; charset=utf-8");
}

Router::Router() {
  Add("", "/ws", 0);
  // Refers to the entry added just above, so this line must directly follow its Add. The flag
  // makes Handle refuse a handler for the route and makes Route return kWebSocket.
  routes_.back().websocket = true;
  Add("POST", "/discovery/start");
  Add("POST", "/discovery/stop");
  Add("", "/discovery/");
  Add("GET", "/crypto/genRSA/{size}");
  Add("POST", "/crypto/decrypt");
  Add("POST", "/sso/auth");
  Add("", "/sso/user");
  Add("POST", "/wayspan/consoles/add");
  Add("POST", "/wayspan/consoles/remove");
  Add("POST", "/wayspan/connections");
  Add("POST", "/wayspan/on");
  Add("POST", "/wayspan/off");
  Add("", "/wayspan/connection/status");
  Add("POST", "/secrets/update");
  Add("GET", "/secrets/encryption_type");
  Add("POST", "/wifi/scan", kScanBodyLimit);
  Add("DELETE", "/updater/linux/old/uninstall");
  Add("GET", "/networking/interfaces");
  Add("GET", "/networking/connectedInterface");
  Add("GET", "/networking/connectedInterface/dns_latency");
  Add("POST", "/networking/connectedInterface/topology", kScanBodyLimit);
  Add("GET", "/networking/topology/{ip}");
  Add("GET", "/networking/hostname");
  Add("POST", "/speed/classic");
  Add("POST", "/speed/throughput");
  Add("POST", "/speed/direct");
  Add("POST", "/speed/cancel");
  Add("POST", "/log/", kPageLogBodyLimit);
  Add("POST", "/log/app_helper_logs");
  Add("POST", "/log/flush");
  Add("POST", "/ping/set", kPingTargetsBodyLimit);
  Add("GET", "/ping/dns_ping");
  Add("GET", "/ping/combined");
}

void Router::Add(std::string method, std::string path, size_t body_limit) {
  Entry e;
  e.method = std::move(method);
  // The segments are copied out of path here, before the next line moves path away.
  for (std::string_view seg : Split(path, '/')) e.segments.emplace_back(seg);
  e.path = std::move(path);
  e.body_limit = body_limit;
  e.handler = [](const Request&) { return ErrorResponse(501, "not implemented"); };
  routes_.push_back(std::move(e));
}

Error Router::Handle(std::string_view method, std::string_view path, Handler handler) {
  for (auto& e : routes_) {
    if (e.method == method && e.path == path) {
      if (e.websocket)
        return Errorf("route %s %s is served by the WebSocket channel", method, path);
      e.handler = std::move(handler);
      return {};
    }
  }
  return Errorf("no route %s %s in the API table", method.empty() ? "(any)" : method, path);
}

// Both sides must have the same number of segments, so a variable covers exactly one. vars may be
// null when only the answer matters; otherwise it can be partly filled even though a later segment
// fails.
bool Router::Match(const Entry& e, const std::vector<std::string_view>& segments,
                   std::map<std::string, std::string>* vars) {
  if (e.segments.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& t = e.segments[i];
    // Needs at least one character between the braces, so "{}" is a literal. For "{ip}", of size
    // 4, substr(1, 2) below yields the name "ip".
    if (t.size() > 2 && t.front() == '{' && t.back() == '}') {
      if (segments[i].empty()) return false;
      if (vars) (*vars)[t.substr(1, t.size() - 2)] = std::string(segments[i]);
    } else if (t != segments[i]) {
      return false;
    }
  }
  return true;
}

Router::Outcome Router::Route(const RawRequest& req,
                              const auth::Authenticator& authenticator) const {
  Outcome out;
  std::string_view target = req.target();
  // Absolute form (GET http://host/path): the target's authority is the request's host, in
  // place of the Host header, and is checked like it.
  std::optional<std::string_view> authority;
  for (std::string_view scheme : {"http://", "https://"}) {
    // Not beast::iequals: after a difference in case it reads one byte past its first text,
    // here the end of the target's own allocation.
    if (target.size() >= scheme.size() &&
        json::EqualFoldAscii(target.substr(0, scheme.size()), scheme)) {
      size_t slash = target.find_first_of("/?", scheme.size());
      authority = target.substr(scheme.size(), slash - std::min(slash, scheme.size()));
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  // The query is split off before decoding, so an escaped "%3F" stays part of the path.
  size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  // Percent-decoding: an escape that is not "%" and two hexadecimal digits is refused.
  auto escaped = boost::urls::make_pct_string_view(raw_path);
  if (!escaped) {
    out.response = Response{400, "400 Bad Request", {}};
    return out;
  }
  const std::string path = escaped->decode();

  // 1. Cleaning, before anything else.
  std::string clean = CleanPath(path);
  // Cleaning a clean path changes nothing, so following the redirect does not lead to another one.
  // "/a//b?x=1" is sent to "/a/b?x=1", with the query passed on as it came.
  if (clean != path) {
    out.response = Status(301);
    out.response.Set("Location", EscapePath(clean) + (out.query.empty() ? "" : "?" + out.query));
    return out;
  }
  out.path = std::move(clean);

  // 2. Matching: the first route whose template and method both match.
  const std::vector<std::string_view> segments = Split(out.path, '/');
  const Entry* found = nullptr;
  // Tells a known path asked with the wrong method, 405, from an unknown path, 404.
  bool path_matched = false;
  std::string_view method = req.method_string();
  for (const auto& e : routes_) {
    if (!Match(e, segments, nullptr)) continue;
    path_matched = true;
    if (e.method.empty() || e.method == method) {
      found = &e;
      // Matches a second time to collect variables, now that the entry is chosen; the first pass
      // stores none, so entries that were passed over leave nothing in out.vars.
      Match(e, segments, &out.vars);
      break;
    }
  }
  if (!found) {
    if (path_matched) {
      out.response = Status(405);
    } else {
      out.response = Response{404, "404 page not found\n", {}};
      out.response.Set("Content-Type", "text/plain; charset=utf-8");
      out.response.Set("X-Content-Type-Options", "nosniff");
    }
    return out;
  }

  // 3. CORS, OPTIONS, Host and client header.
  std::string_view origin = First(req, http::field::origin);
  for (std::string_view allowed : kAllowedOrigins) {
    if (origin == allowed) {
      out.extra_headers = {
          {"Access-Control-Allow-Origin", std::string(origin)},
          {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type, Authorization, X-Tivoran-Client"},
          {"Access-Control-Allow-Credentials", "true"}};
      break;
    }
  }
  // Browsers send a CORS preflight without the token or the client header's value, so an OPTIONS
  // request that gets this far is answered before those checks.
  if (method == "OPTIONS") {
    out.response = Status(200);
    return out;
  }
  std::string_view host = authority ? *authority : First(req, http::field::host);
  // A web page whose own name resolves to this machine still sends that name as the host, and is
  // turned away here.
  if (!IsLoopbackHost(host)) {
    LogRefusal(logger::Level::kWarning, "Rejected request with non-loopback Host: %q", host);
    out.response = Status(403);
    return out;
  }
  const bool ws_path = out.path.size() >= 3 && out.path.compare(0, 3, "/ws") == 0;
  // Scripts in a browser cannot add headers of their own to a WebSocket handshake, so that route
  // is not asked for the client header.
  if (!ws_path) {
    auto it = req.find("X-Tivoran-Client");
    if (it == req.end() || it->value().empty()) {
      LogRefusal(logger::Level::kWarning, "Rejected request without client header: %s %s", method,
                 out.path);
      out.response = ErrorResponse(403, "forbidden");
      return out;
    }
  }

  // 4. Token; the WebSocket route checks its own.
  if (!ws_path && !authenticator.Valid(First(req, http::field::authorization))) {
    LogRefusal(logger::Level::kWarning, "Rejected request with invalid/absent token: %s %s", method,
               out.path);
    out.response = ErrorResponse(401, "unauthorized");
    return out;
  }

  // The request log, at debug level: what the pages asked, in the order it arrived.
  logger::Debugf("API: %s %q", method, out.path);
  if (found->websocket) {
    out.kind = Outcome::kWebSocket;
  } else {
    out.kind = Outcome::kHandler;
    // Points into the route table, so the outcome must not be used after the router is gone.
    out.handler = &found->handler;
    out.body_limit = found->body_limit;
  }
  return out;
}

}  // namespace tv::api
