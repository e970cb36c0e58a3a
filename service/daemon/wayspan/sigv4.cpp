#include "daemon/wayspan/sigv4.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "daemon/secrets/crypto.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::wayspan {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A header value as it is signed: no blanks around it, runs of blanks inside as one.
std::string TrimAll(std::string_view v) {
  return CollapseBlanks(v, " \t");
}

// Each byte of the path escaped but for unreserved ones and "/".
std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  bool first = true;
  for (std::string_view seg : Split(path, '/')) {
    if (!first) out += '/';
    first = false;
    out += PathSegmentEscape(seg);
  }
  return out;
}

// The query as it stands in the URL (already escaped), its pairs sorted by key, then value.
std::string CanonicalQuery(std::string_view query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view part : Split(query, '&')) {
    size_t eq = part.find('=');
    pairs.emplace_back(std::string(part.substr(0, eq)),
                       eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1)));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

struct UrlParts {
  std::string host;  // with the port unless it is the scheme's default
  std::string path, query;
};

Result<UrlParts> ReadUrl(const std::string& url) {
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Free> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return NewError("sign: the request URL cannot be read");
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::string();
    std::string s(raw);
    curl_free(raw);
    return s;
  };
  UrlParts p;
  p.host = part(CURLUPART_HOST);
  if (std::string port = part(CURLUPART_PORT); !port.empty()) p.host += ":" + port;
  p.path = part(CURLUPART_PATH);
  p.query = part(CURLUPART_QUERY);
  if (p.host.empty()) return NewError("sign: the request URL has no host");
  return p;
}

std::string Scope(std::string_view dateShort, std::string_view region, std::string_view service) {
  return Sprintf("%s/%s/%s/aws4_request", dateShort, region, service);
}

std::string StringToSign(std::string_view algorithm, std::string_view dateLong,
                         std::string_view scope, std::string_view canonical) {
  return Sprintf("%s\n%s\n%s\n%s", algorithm, dateLong, scope, AwsSha(canonical));
}

}  // namespace

std::string AwsDateLong(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string AwsHmac(std::string_view key, std::string_view data) {
  return secrets::HmacSha256(key, data);
}

std::string AwsSignKey(std::string_view secretKey, std::string_view dateShort,
                       std::string_view region, std::string_view service) {
  std::string k = AwsHmac("AWS4" + std::string(secretKey), dateShort);
  k = AwsHmac(k, region);
  k = AwsHmac(k, service);
  return AwsHmac(k, "aws4_request");
}

std::string AwsSha(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string AwsQueryParams(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params)
    out += (out.empty() ? "" : "&") + name + "=" + QueryEscape(value);
  return out;
}

std::string AwsCanonicalRequest(std::string_view query, std::string_view host) {
  return Sprintf("GET\n/mqtt\n%s\nhost:%s\n\nhost\n%s", query, host, AwsSha(""));
}

std::string AwsSignString(std::string_view query, std::string_view host, std::string_view dateLong,
                          std::string_view algorithm, std::string_view scope) {
  return StringToSign(algorithm, dateLong, scope, AwsCanonicalRequest(query, host));
}

std::string AwsIotWsUrl(std::string_view endpoint, const aws::AWSCredentials& creds,
                        TimePoint now) {
  const std::string dateLong = AwsDateLong(now);
  const std::string dateShort = dateLong.substr(0, 8);
  const std::string scope = Scope(dateShort, creds.Region, kIotService);
  const std::string query = AwsQueryParams({{"X-Amz-Algorithm", std::string(kAwsAlgorithm)},
                                            {"X-Amz-Credential", creds.AccessKeyId + "/" + scope},
                                            {"X-Amz-Date", dateLong},
                                            {"X-Amz-SignedHeaders", "host"}});
  const std::string toSign = AwsSignString(query, endpoint, dateLong, kAwsAlgorithm, scope);
  const std::string key = AwsSignKey(creds.SecretKey, dateShort, creds.Region, kIotService);
  const std::string mac = AwsHmac(key, toSign);
  const std::string signature = HexEncode(mac);
  return Sprintf("wss://%s/mqtt?%s&X-Amz-Signature=%s&X-Amz-Security-Token=%s", endpoint, query,
                 signature, QueryEscape(creds.SessionToken));
}

Error SignV4Header(https::Request& request, const aws::AWSCredentials& creds,
                   std::string_view service, TimePoint now) {
  auto url = ReadUrl(request.url);
  if (!url) return url.error();
  const std::string dateLong = AwsDateLong(now);
  const std::string dateShort = dateLong.substr(0, 8);
  request.headers.push_back({"X-Amz-Date", dateLong});
  if (!creds.SessionToken.empty())
    request.headers.push_back({"X-Amz-Security-Token", creds.SessionToken});

  std::vector<std::pair<std::string, std::string>> headers{{"host", url->host}};
  for (const auto& h : request.headers) {
    std::string name = Lower(h.name);
    if (name == "host") continue;
    auto same = std::find_if(headers.begin(), headers.end(),
                             [&](const auto& e) { return e.first == name; });
    if (same != headers.end())
      same->second += "," + TrimAll(h.value);
    else
      headers.emplace_back(name, TrimAll(h.value));
  }
  std::sort(headers.begin(), headers.end());
  std::string canonicalHeaders, signedHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
  }
  const std::string canonical =
      Sprintf("%s\n%s\n%s\n%s\n%s\n%s", request.method, CanonicalPath(url->path),
              CanonicalQuery(url->query), canonicalHeaders, signedHeaders, AwsSha(request.body));
  const std::string scope = Scope(dateShort, creds.Region, service);
  const std::string key = AwsSignKey(creds.SecretKey, dateShort, creds.Region, service);
  const std::string mac = AwsHmac(key, StringToSign(kAwsAlgorithm, dateLong, scope, canonical));
  request.headers.push_back(
      {"Authorization",
       Sprintf("%s Credential=%s/%s, SignedHeaders=%s, Signature=%s", kAwsAlgorithm,
               creds.AccessKeyId, scope, signedHeaders, HexEncode(mac))});
  return {};
}

}  // namespace tv::wayspan
