/*
 * Turns the JSON a page passes for an HTTP or WebSocket request into a checked spec, or into the
 * text of the first error found. parseFetch and parseSocket take the fields one by one and share
 * readHeaders, which applies the same name and value rules to both. Nothing is sent or stored
 * here, and an error never comes with a partly filled spec.
 */
#include "plugins/requests.h"

namespace tivoran::shell {
namespace {

// ASCII letters only, whatever the locale, as header names need.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The second text must already be lower case: "Host" matches "host", but nothing matches "HOST".
bool equalsLower(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lowerB[i]) return false;
  }
  return true;
}

// Headers that decide how the message is framed or where it goes belong to the client.
bool reserved(std::string_view name) {
  return equalsLower(name, "content-length") || equalsLower(name, "transfer-encoding") ||
         equalsLower(name, "host") || equalsLower(name, "connection");
}

// [[name, value], ...] or {name: value, ...}.
std::variant<Headers, std::string> readHeaders(const Json& h) {
  Headers out;
  // Returns an empty text on success. The name is checked first, so the later messages quote only
  // a name that is a valid token.
  auto add = [&](const Json& name, const Json& value) -> std::string {
    if (!name.is_string() || !value.is_string()) return "a header name or value is not a text";
    std::string n = name.get<std::string>(), v = value.get<std::string>();
    if (!validToken(n)) return "invalid header name";
    if (!validHeaderValue(v)) return "invalid value of header " + n;
    if (reserved(n)) return "header " + n + " is set by the client";
    out.emplace_back(std::move(n), std::move(v));
    return {};
  };
  // The callers pass null when the config has no headers, so that means an empty list.
  if (h.is_null()) return out;
  if (h.is_array()) {
    for (const Json& pair : h) {
      // The list form keeps order and duplicates, which an object cannot hold.
      if (!pair.is_array() || pair.size() != 2)
        return std::string("headers must be name-value pairs");
      if (std::string e = add(pair[0], pair[1]); !e.empty()) return e;
    }
    return out;
  }
  if (h.is_object()) {
    for (const auto& [name, value] : h.items()) {
      if (std::string e = add(Json(name), value); !e.empty()) return e;
    }
    return out;
  }
  return std::string("headers must be name-value pairs");
}

}  // namespace

// Accepts the characters HTTP allows in a token: "X-Id" passes, while "X Id", an empty text and
// non-ASCII bytes do not.
bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool validHeaderValue(std::string_view s) {
  // The length 3 is needed: without it the view would end at the NUL and never search for it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::variant<FetchSpec, std::string> parseFetch(const Json& config,
                                                const permissions::HttpScope& scope) {
  if (!config.is_object()) return std::string("clientConfig must be a map");
  FetchSpec spec;
  if (config.contains("method") && !config["method"].is_null()) {
    if (!config["method"].is_string()) return std::string("method must be a text");
    spec.method = config["method"].get<std::string>();
    // Methods are case-sensitive in HTTP, so "post" is sent as "POST".
    for (char& c : spec.method) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!validToken(spec.method)) return std::string("invalid method");
  }
  if (!config.contains("url") || !config["url"].is_string()) {
    return std::string("url must be a text");
  }
  const std::string url = config["url"].get<std::string>();
  std::optional<permissions::ParsedUrl> allowed = scope.allow(url);
  if (!allowed) return permissions::urlNotAllowed(url);
  // Keeps the parse that the scope approved, so later steps work from that and not from the page's
  // text.
  spec.url = std::move(*allowed);
  auto headers = readHeaders(config.value("headers", Json()));
  if (auto* e = std::get_if<std::string>(&headers)) return *e;
  spec.headers = std::move(std::get<Headers>(headers));
  // Null counts as absent, but an empty text is a body.
  if (config.contains("data") && !config["data"].is_null()) {
    if (!config["data"].is_string()) return std::string("data must be a text");
    spec.body = config["data"].get<std::string>();
  }
  if (config.contains("connectTimeout") && !config["connectTimeout"].is_null()) {
    // 1.5 and "100" are refused. An integer beyond the signed 64-bit range turns negative in the
    // conversion and is refused as well; 0 passes and means no timeout.
    if (!config["connectTimeout"].is_number_integer() ||
        config["connectTimeout"].get<int64_t>() < 0)
      return std::string("connectTimeout must be a whole number of milliseconds");
    spec.timeoutMs = config["connectTimeout"].get<int64_t>();
  }
  return spec;
}

std::variant<SocketSpec, std::string> parseSocket(const Json& url, const Json& config) {
  if (!url.is_string()) return std::string("url must be a text");
  std::optional<permissions::ParsedUrl> p = permissions::parseUrl(url.get<std::string>());
  // The address must parse and its scheme must be one of these two, so an http address is refused
  // here.
  if (!p || (p->scheme != "ws" && p->scheme != "wss")) {
    return std::string("url must be a ws or wss address");
  }
  SocketSpec spec{std::move(*p), {}};
  // A null config is accepted and leaves the headers empty; a list, text or number is an error.
  if (config.is_object()) {
    auto headers = readHeaders(config.value("headers", Json()));
    if (auto* e = std::get_if<std::string>(&headers)) return *e;
    spec.headers = std::move(std::get<Headers>(headers));
  } else if (!config.is_null()) {
    return std::string("config must be a map");
  }
  return spec;
}

}  // namespace tivoran::shell
