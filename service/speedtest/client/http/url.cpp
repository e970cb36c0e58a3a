#include "speedtest/client/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "kit/format.h"

namespace tv::speedtest::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct FreeDeleter {
  void operator()(char* p) const { curl_free(p); }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return Errorf("invalid URL escape %q", std::string(s.substr(i)));
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return Errorf("invalid URL escape %q", std::string(s.substr(i, 3)));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<QueryParams> ParseQuery(std::string_view q) {
  QueryParams out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    auto key = QueryUnescape(item.substr(0, eq));
    if (!key.ok()) return key.error();
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!value.ok()) return value.error();
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace

Result<std::string> JoinUrl(const std::string& base, const std::string& path,
                            const QueryParams& params) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return NewError("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
    return Errorf("parse %q: %s", base, curl_url_strerror(rc));

  char* raw = nullptr;
  std::string base_path;
  if (curl_url_get(u.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK) {
    std::unique_ptr<char, FreeDeleter> p(raw);
    base_path = raw;
  }
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  std::string elem = path;
  while (!elem.empty() && elem.front() == '/') elem.erase(elem.begin());
  std::string joined = base_path + "/" + elem;
  if (curl_url_set(u.get(), CURLUPART_PATH, joined.c_str(), 0) != CURLUE_OK)
    return Errorf("invalid path %q", joined);

  QueryParams query;
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_QUERY, &raw, 0) == CURLUE_OK) {
    std::unique_ptr<char, FreeDeleter> q(raw);
    auto parsed = ParseQuery(raw);
    if (!parsed.ok()) return Errorf("parse %q: %s", base, parsed.error().Message());
    query = std::move(*parsed);
  }
  if (!params.empty() || !query.empty()) {
    query.insert(query.end(), params.begin(), params.end());
    std::stable_sort(query.begin(), query.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string encoded;
    for (const auto& [k, v] : query) {
      if (!encoded.empty()) encoded += '&';
      encoded += QueryEscape(k) + "=" + QueryEscape(v);
    }
    if (curl_url_set(u.get(), CURLUPART_QUERY, encoded.c_str(), 0) != CURLUE_OK)
      return Errorf("invalid query %q", encoded);
  }
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK)
    return Errorf("parse %q: cannot write URL", base);
  std::unique_ptr<char, FreeDeleter> out(raw);
  return std::string(raw);
}

}  // namespace tv::speedtest::http
