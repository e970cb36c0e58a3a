// The checks of the pages' HTTP and WebSocket requests, made before anything is sent:
// the address against the HTTP scope, and the method and headers against what can be sent
// without changing the request's meaning (no line breaks smuggled into a header).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/dispatcher.h"
#include "permissions/http_scope.h"

namespace tivoran::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchSpec {
  std::string method = "GET";
  permissions::ParsedUrl url;
  Headers headers;
  std::optional<std::string> body;
  int64_t timeoutMs = 0;  // 0: none
};

// Reads "plugin:http|fetch"'s clientConfig {method, url, headers, data, connectTimeout};
// the spec, or the error text. The URL must lie in `scope`.
std::variant<FetchSpec, std::string> parseFetch(const Json& clientConfig,
                                                const permissions::HttpScope& scope);

struct SocketSpec {
  permissions::ParsedUrl url;
  Headers headers;
};

// Reads "plugin:websocket|connect"'s url and config {headers}: a ws or wss address.
std::variant<SocketSpec, std::string> parseSocket(const Json& url, const Json& config);

bool validToken(std::string_view s);        // a method or header name
bool validHeaderValue(std::string_view s);  // no CR, LF or NUL

}  // namespace tivoran::shell
