// The directory's client: a test token, the machine's public address and location, the closest
// test servers, and the result report. One client per test run, used by one task at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/context.h"
#include "speedtest/client/http/client.h"
#include "speedtest/client/http/spdir/api/records.h"

namespace tv::speedtest::spdir {

class Client {
 public:
  // A client of the directory at `url`, with no token. `localAddr`, when it is an IP network
  // address ("ip/mask"), binds every connection to that IP.
  static Client NewDefaultClient(std::string userAgent, const std::optional<std::string>& localAddr,
                                 std::string url);

  // Stores the token on success. Every failure of the exchange is one and the same error
  // (AuthenticationError); only a request that cannot be built says why.
  Result<api::TokenReponse> Authenticate(const Context& ctx);
  Result<api::PublicIpStats> GetPublicIpStats(const Context& ctx,
                                              const std::optional<std::string>& realIp);
  // The entries that have a "url", in the directory's order; "No valid servers" when none has.
  Result<std::vector<api::Server>> GetServers(const Context& ctx, std::optional<double> latitude,
                                              std::optional<double> longitude,
                                              const std::string& secured,
                                              const std::optional<std::string>& realIp);
  Result<api::SpeedtestReportResponse> ReportTestResult(const Context& ctx,
                                                        const api::SpeedtestReport& report);

  std::shared_ptr<http::Client> restClient;
  std::string url;
  std::optional<std::string> Token;
  std::string UserAgent;
};

// The error of every failed Authenticate (RestResponseBodyError joined with the missing token).
const Error& AuthenticationError();
// Member of the error when no server entry has a "url".
const Error& NoValidServersError();

}  // namespace tv::speedtest::spdir
