/*
 * Builds the directory's requests without sending them. Each builder hands path and query to
 * NewRequest, returns its error unchanged, and touches headers or body only on success. The server
 * list and the report carry the token in a header.
 */
#include "speedtest/client/http/spdir/api/requests.h"

#include <cstdio>

#include "speedtest/client/http/url.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::spdir::api {
namespace {}  // namespace

// Going through float fixes the digits: 52.1 becomes 52.09999847. Even the largest float needs 50
// bytes here with sign and terminator, so the buffer suffices.
std::string FormatCoordinate(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", static_cast<double>(static_cast<float>(v)));
  return buf;
}

Result<http::Request> GetTokenRequest(const Context& ctx, const std::string& base) {
  return http::NewRequest(ctx, "POST", base, "/api/v1/tokens");
}

Result<http::Request> GetPublicIpStatsRequest(const Context& ctx, const std::string& base,
                                              const std::optional<std::string>& realIp) {
  auto req = http::NewRequest(ctx, "GET", base, "/api/v1/ip");
  if (req.ok() && realIp) req->header.Set("x-real-ip", *realIp);
  return req;
}

Result<http::Request> GetServersRequest(const Context& ctx, const std::string& base,
                                        const std::string& token, std::optional<double> latitude,
                                        std::optional<double> longitude, const std::string& secured,
                                        const std::optional<std::string>& realIp) {
  // Keys are appended in ascending order, as NewRequest expects; a new key has to go in at its
  // sorted place.
  http::QueryParams query;
  if (latitude) query.emplace_back("latitude", FormatCoordinate(*latitude));
  if (longitude) query.emplace_back("longitude", FormatCoordinate(*longitude));
  query.emplace_back("secured", secured);
  auto req = http::NewRequest(ctx, "GET", base, "/api/v2/servers", query);
  if (!req.ok()) return req;
  req->header.Set("x-test-token", token);
  if (realIp) req->header.Set("x-real-ip", *realIp);
  return req;
}

Result<http::Request> GetReportRequest(const Context& ctx, const std::string& base,
                                       const std::string& token, const SpeedtestReport& report) {
  auto req = http::NewRequest(ctx, "POST", base, "/api/v2/results");
  if (!req.ok()) return req;
  std::string body = json::Encode(report);
  if (log::SPEEDTEST) log::I.Printf("Report: %s", body);
  req->header.Set("x-test-token", token);
  // The length must be read before the body is moved away on the next line, since it becomes the
  // Content-Length.
  req->content_length = static_cast<int64_t>(body.size());
  req->body = http::StringBody(std::move(body));
  return req;
}

}  // namespace tv::speedtest::spdir::api
