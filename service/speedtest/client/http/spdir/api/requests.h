// Request builders of the directory: fixed paths below the base URL, under the caller's context.
// "User-Agent" is added by the client.
#pragma once

#include <optional>
#include <string>

#include "speedtest/client/http/client.h"
#include "speedtest/client/http/spdir/api/records.h"

namespace tv::speedtest::spdir::api {

Result<http::Request> GetTokenRequest(const Context& ctx, const std::string& base);
Result<http::Request> GetPublicIpStatsRequest(const Context& ctx, const std::string& base,
                                              const std::optional<std::string>& realIp);
Result<http::Request> GetServersRequest(const Context& ctx, const std::string& base,
                                        const std::string& token, std::optional<double> latitude,
                                        std::optional<double> longitude, const std::string& secured,
                                        const std::optional<std::string>& realIp);
Result<http::Request> GetReportRequest(const Context& ctx, const std::string& base,
                                       const std::string& token, const SpeedtestReport& report);

// A coordinate as the directory takes it: rounded to 32-bit precision, eight decimals.
std::string FormatCoordinate(double v);

}  // namespace tv::speedtest::spdir::api
