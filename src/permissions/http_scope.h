// The HTTP scope: the addresses the pages' HTTP client may fetch. An address is checked in
// the canonical form that is then sent, so what passes the check is exactly what goes out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace tivoran::permissions {

// An absolute http, https, ws or wss URL, strictly parsed: printable ASCII only, no user
// information, no backslash, a host and an optional decimal port. The fragment is dropped.
struct ParsedUrl {
  std::string scheme;     // lower case
  std::string host;       // lower case; an IPv6 address keeps its brackets
  std::string port;       // decimal digits as written, or empty
  std::string pathQuery;  // begins with "/" ("/" when the URL has no path)
  std::string canonical;  // scheme "://" host [":" port] pathQuery
};
std::optional<ParsedUrl> parseUrl(std::string_view url);

// "*" stands for any run of characters, every other character for itself.
bool globMatch(std::string_view pattern, std::string_view text);

using platform::Getenv;

// One row of the scope whose host is a setting (the lab points them at its own hosts).
struct HostRow {
  const char* setting;
  const char* defaultHost;
  const char* pattern;  // "{host}" stands for the host
};
// Rows 3 to 12 of the scope, in order.
const std::vector<HostRow>& hostRows();

// The host in force of each row's setting, in the rows' order: the setting when it is a plain
// host name (with an optional port), else the row's default (`warn` gets a line).
std::vector<std::pair<std::string, std::string>> scopeHosts(
    const platform::Getenv& getenv, const std::function<void(const std::string&)>& warn);

class HttpScope {
 public:
  explicit HttpScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  // The twelve patterns, with the hosts of rows 3 to 12 from the settings. A setting that is
  // not a plain host name (with an optional port) is not used: `warn` gets a line and the
  // row keeps its default.
  static HttpScope fromSettings(const Getenv& getenv,
                                const std::function<void(const std::string&)>& warn);

  // The URL in its canonical form when it is allowed, else nullopt.
  std::optional<ParsedUrl> allow(std::string_view url) const;
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

// The framework's refusal of an address outside the scope.
std::string urlNotAllowed(std::string_view url);

}  // namespace tivoran::permissions
