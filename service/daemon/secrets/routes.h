// Handlers of the /secrets, /log and /updater route groups, as plain functions: the request
// body in, the status, content type and body of the answer out. The API's router calls them
// (see Register* in routes_api.h once the router exists).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "daemon/secrets/secrets.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::api {

struct RouteAnswer {
  unsigned status = 200;
  std::string content_type;  // empty: the frame's default for a body, none without one
  std::string body;
};

// The word in front of every line that the pages log through /log/.
inline constexpr std::string_view kPageLogPrefix = "WebView: ";

// POST /secrets/update
RouteAnswer secretsUpdate(secrets::Secrets& secrets, std::string_view body);
// GET /secrets/encryption_type
RouteAnswer encryptionType(const secrets::Secrets& secrets);
// POST /log/
RouteAnswer writeLog(std::string_view body);
// POST /log/app_helper_logs, with HelperLogs of the service's logger
RouteAnswer prepareAppLogs(const std::function<std::string()>& helper_logs);
// POST /log/flush, with FlushLogFile of the service's logger
RouteAnswer flushLogFile(const std::function<Error()>& flush);
// DELETE /updater/linux/old/uninstall
RouteAnswer deleteOldLinuxPackage();

}  // namespace tv::api
