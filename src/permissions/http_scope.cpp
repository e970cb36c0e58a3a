#include "permissions/http_scope.h"

namespace tivoran::permissions {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAlnum(char c) {
  return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'z');
}

// A registered name or IPv4 address: letters, digits, "-", "." and "_"; or an IPv6
// address in brackets.
bool validHost(std::string_view h) {
  if (h.empty()) return false;
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    for (char c : h.substr(1, h.size() - 2)) {
      if (!isDigit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' && c != '.') {
        return false;
      }
    }
    return true;
  }
  for (char c : h) {
    if (!isAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  unsigned v = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

// Splits "host[:port]" (the host may be a bracketed IPv6 address).
bool splitHostPort(std::string_view authority, std::string_view& host, std::string_view& port) {
  size_t colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  host = authority.substr(0, colon);
  port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  if (!validHost(host)) return false;
  return colon == std::string_view::npos || validPort(port);
}

}  // namespace

std::optional<ParsedUrl> parseUrl(std::string_view url) {
  for (char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  ParsedUrl p;
  p.scheme = lowered(url.substr(0, sep));
  if (p.scheme != "http" && p.scheme != "https" && p.scheme != "ws" && p.scheme != "wss") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host, port;
  if (!splitHostPort(authority, host, port)) return std::nullopt;
  p.host = lowered(host);
  p.port = std::string(port);
  p.pathQuery = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (p.pathQuery.front() == '?') p.pathQuery.insert(0, "/");
  p.canonical = p.scheme + "://" + p.host + (p.port.empty() ? "" : ":" + p.port) + p.pathQuery;
  return p;
}

bool globMatch(std::string_view pattern, std::string_view text) {
  // Greedy match with one back-track point: the last "*" seen.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const std::vector<HostRow>& hostRows() {
  static const std::vector<HostRow> rows = {
      {"TIVORAN_STATIC_HOST", "static.tivoran.example", "https://{host}/*"},
      {"TIVORAN_DOH_HOST", "dns.tivoran.example", "https://{host}/dns-query?name=*"},
      {"TIVORAN_ASSETS_HOST", "assets.tivoran.example", "https://{host}/*"},
      {"TIVORAN_WEB_HOST_DEVELOPMENT", "desktop.dev.tivoran.example", "https://{host}/*"},
      {"TIVORAN_WEB_HOST_STAGING", "desktop.staging.tivoran.example", "https://{host}/*"},
      {"TIVORAN_WEB_HOST_EARLY_ACCESS", "desktop.early.tivoran.example", "https://{host}/*"},
      {"TIVORAN_WEB_HOST_PRODUCTION", "desktop.tivoran.example", "https://{host}/*"},
      {"TIVORAN_SPEED_DIRECTORY_HOST_PRODUCTION", "directory.tivoran.example", "https://{host}/*"},
      {"TIVORAN_SPEED_DIRECTORY_HOST_STAGING", "directory.staging.tivoran.example",
       "https://{host}/*"},
      {"TIVORAN_SPEED_DIRECTORY_HOST_DEVELOPMENT", "directory.dev.tivoran.example",
       "https://{host}/*"},
  };
  return rows;
}

std::vector<std::pair<std::string, std::string>> scopeHosts(
    const Getenv& getenv, const std::function<void(const std::string&)>& warn) {
  std::vector<std::pair<std::string, std::string>> hosts;
  for (const HostRow& row : hostRows()) {
    std::string host = row.defaultHost;
    if (std::optional<std::string> v = getenv(row.setting); v && !v->empty()) {
      // Only a plain host keeps the row as narrow as its pattern: "*", "/" or "@" in a
      // setting would widen it.
      std::string_view h, port;
      if (splitHostPort(*v, h, port)) {
        host = lowered(*v);
      } else {
        warn(std::string("ignoring ") + row.setting + ": not a host name");
      }
    }
    hosts.emplace_back(row.setting, std::move(host));
  }
  return hosts;
}

HttpScope HttpScope::fromSettings(const Getenv& getenv,
                                  const std::function<void(const std::string&)>& warn) {
  std::vector<std::string> patterns = {"http://127.0.0.1:8080/*", "http://127.0.0.1:63150/*"};
  const auto hosts = scopeHosts(getenv, warn);
  for (size_t i = 0; i < hosts.size(); ++i) {
    std::string pattern = hostRows()[i].pattern;
    pattern.replace(pattern.find("{host}"), 6, hosts[i].second);
    patterns.push_back(std::move(pattern));
  }
  return HttpScope(std::move(patterns));
}

std::optional<ParsedUrl> HttpScope::allow(std::string_view url) const {
  std::optional<ParsedUrl> p = parseUrl(url);
  if (!p || (p->scheme != "http" && p->scheme != "https")) return std::nullopt;
  for (const std::string& pattern : patterns_) {
    if (globMatch(pattern, p->canonical)) return p;
  }
  return std::nullopt;
}

std::string urlNotAllowed(std::string_view url) {
  // The address goes back without its path and query, which may carry secrets.
  std::optional<ParsedUrl> p = parseUrl(url);
  std::string shown = p ? p->scheme + "://" + p->host + (p->port.empty() ? "" : ":" + p->port)
                        : std::string("a malformed address");
  return "url not allowed on the configured scope: " + shown;
}

}  // namespace tivoran::permissions
