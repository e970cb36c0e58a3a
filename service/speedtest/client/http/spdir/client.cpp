/*
 * Talks to the speed-test directory: each call builds a request, adds the User-Agent, sends it
 * through the shared JSON path and checks the decoded answer where needed. Authenticate has to
 * succeed first, because it stores the token that GetServers and ReportTestResult send;
 * GetPublicIpStats works without it.
 */
#include "speedtest/client/http/spdir/client.h"

#include "speedtest/client/http/errors.h"
#include "speedtest/client/http/json_request.h"
#include "speedtest/client/http/spdir/api/requests.h"

namespace tv::speedtest::spdir {

// Joined with RestResponseBodyError, so a caller that searches for that error finds it here too.
const Error& AuthenticationError() {
  static const Error e = Join(
      {http::RestResponseBodyError(), NewError("Authentication response doesn't contain TOKEN")});
  return e;
}

const Error& NoValidServersError() {
  static const Error e = NewError("No valid servers");
  return e;
}

Client Client::NewDefaultClient(std::string userAgent, const std::optional<std::string>& localAddr,
                                std::string url) {
  std::optional<std::string> bindIp =
      localAddr ? httpx::IpOfNetworkAddress(*localAddr) : std::nullopt;
  Client c;
  // The 10 s bound a whole exchange including its body. The modifier replaces the dialer alone and
  // leaves the other transport settings as they were.
  c.restClient = http::NewClient(std::chrono::seconds(10), [&](http::Transport& t) {
    t.dialer = httpx::DialerBuilder{std::chrono::seconds(5), std::chrono::seconds(30), bindIp,
                                    std::nullopt};
  });
  c.url = std::move(url);
  c.UserAgent = std::move(userAgent);
  return c;
}

Result<api::TokenReponse> Client::Authenticate(const Context& ctx) {
  auto req = api::GetTokenRequest(ctx, url);
  if (!req.ok()) return Join({http::RestRequestCreationError(), req.error()});
  req->header.Set("User-Agent", UserAgent);
  auto r = http::ProcessRequestWithJsonResponse<api::TokenReponse>(*restClient, *req);
  if (!r.ok() || !r->Token || r->Token->empty()) return AuthenticationError();
  // Stored only after the check above, so a failed call keeps the token of an earlier success.
  Token = r->Token;
  return r;
}

Result<api::PublicIpStats> Client::GetPublicIpStats(const Context& ctx,
                                                    const std::optional<std::string>& realIp) {
  auto req = api::GetPublicIpStatsRequest(ctx, url, realIp);
  if (!req.ok()) return Join({http::RestRequestCreationError(), req.error()});
  req->header.Set("User-Agent", UserAgent);
  return http::ProcessRequestWithJsonResponse<api::PublicIpStats>(*restClient, *req);
}

Result<std::vector<api::Server>> Client::GetServers(const Context& ctx,
                                                    std::optional<double> latitude,
                                                    std::optional<double> longitude,
                                                    const std::string& secured,
                                                    const std::optional<std::string>& realIp) {
  auto req =
      api::GetServersRequest(ctx, url, Token.value_or(""), latitude, longitude, secured, realIp);
  if (!req.ok()) return Join({http::RestRequestCreationError(), req.error()});
  req->header.Set("User-Agent", UserAgent);
  auto r = http::ProcessRequestWithJsonResponse<std::vector<api::Server>>(*restClient, *req);
  if (!r.ok()) return r;
  // Keeps the entries that have a URL, in the order received: of three entries with one lacking
  // it, two are returned. An empty list and a list with no URL at all end in the same error, so a
  // success holds at least one server.
  std::vector<api::Server> servers;
  for (auto& s : *r)
    if (s.URL) servers.push_back(std::move(s));
  if (servers.empty()) return Join({http::RestResponseBodyError(), NoValidServersError()});
  return servers;
}

Result<api::SpeedtestReportResponse> Client::ReportTestResult(const Context& ctx,
                                                              const api::SpeedtestReport& report) {
  auto req = api::GetReportRequest(ctx, url, Token.value_or(""), report);
  if (!req.ok()) return req.error();
  req->header.Set("User-Agent", UserAgent);
  return http::ProcessRequestWithJsonResponse<api::SpeedtestReportResponse>(*restClient, *req);
}

}  // namespace tv::speedtest::spdir
