/*
 * Builds request URLs and reads hosts through libcurl's URL handle, returning parse failures as
 * errors. JoinUrl parses the base, replaces path and query on that same handle, then reads the
 * whole URL back. The deleters tie the handle and each string libcurl allocates to a scope, so
 * early error returns free them too.
 */
#include "speedtest/client/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "kit/format.h"
#include "kit/query.h"

namespace tv::speedtest::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct FreeDeleter {
  void operator()(char* p) const { curl_free(p); }
};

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
  // With slashes cut on both sides, exactly one joins them: base path "/v1/" and path "/files"
  // give "/v1/files". An empty path gives "/v1/".
  std::string joined = base_path + "/" + elem;
  if (curl_url_set(u.get(), CURLUPART_PATH, joined.c_str(), 0) != CURLUE_OK)
    return Errorf("invalid path %q", joined);

  QueryParams query;
  raw = nullptr;
  // Fails when the base has no query, which is no error here: the merge starts from an empty list.
  if (curl_url_get(u.get(), CURLUPART_QUERY, &raw, 0) == CURLUE_OK) {
    std::unique_ptr<char, FreeDeleter> q(raw);
    auto parsed = ParseQuery(raw);
    if (!parsed.ok()) return Errorf("parse %q: %s", base, parsed.error().Message());
    query = std::move(*parsed);
  }
  if (!params.empty() || !query.empty()) {
    // Base entries go first and the sort is stable, so repeated keys keep that order: "b=1&a=2"
    // plus a=3 gives "a=2&a=3&b=1".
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

Result<std::string> UrlHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return NewError("out of memory");
  // The flag also accepts schemes libcurl cannot transfer; JoinUrl passes 0 and refuses them.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return Errorf("parse %q: %s", url, curl_url_strerror(rc));
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK)
    return Errorf("parse %q: no host", url);
  std::unique_ptr<char, FreeDeleter> host(raw);
  return std::string(raw);
}

}  // namespace tv::speedtest::http
