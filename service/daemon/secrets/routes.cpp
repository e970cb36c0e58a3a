#include "daemon/secrets/routes.h"

#include <unistd.h>

#include <chrono>

#include "daemon/logger/log.h"
#include "io/command.h"

namespace tv::api {
namespace {

struct ErrorBody {
  std::string error;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("error", &ErrorBody::error));
  }
};
struct OkBody {
  bool ok = true;
  static constexpr auto JsonFields() { return std::make_tuple(json::Field("ok", &OkBody::ok)); }
};
struct EncryptionTypeBody {
  bool hasPassword = false;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("hasPassword", &EncryptionTypeBody::hasPassword));
  }
};
struct PageLogLine {
  std::string level;
  std::string text;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("level", &PageLogLine::level),
                           json::Field("text", &PageLogLine::text));
  }
};

template <class T>
RouteAnswer Json(unsigned status, const T& v) {
  return {status, "application/json", json::Encode(v)};
}

RouteAnswer ApiError(unsigned status, std::string text) {
  return Json(status, ErrorBody{std::move(text)});
}

// A line on standard output, which the log file has replaced: no time stamp, no level.
void StdoutLine(const std::string& text) {
  std::string line = text + "\n";
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// A removal step counts as failed on an error (a time-out included) or any error output.
bool StepFailed(const util::CommandResult& r) {
  if (!r.error && r.err.empty()) return false;
  logger::Errorf("Error while deleting old app %s, %s", r.err,
                 r.error ? r.error.Message() : std::string());
  return true;
}

}  // namespace

RouteAnswer secretsUpdate(secrets::Secrets& secrets, std::string_view body) {
  secrets::EncryptionRequest req;
  if (json::Decode(body, req)) {
    // The decoder's message may quote a password sent with the wrong type: a fixed text instead.
    StdoutLine("secrets/update: the request body is not an encryption request");
    return ApiError(400, "Cant parse body");
  }
  if (req.ClearUserPassword) {
    logger::Info("Clearing user password");
    secrets.ClearUserPassword();
    return Json(200, OkBody{});
  }
  if (req.ResetPassword) {
    logger::Info("Removing user password");
    (void)secrets.ResetUserPassword();
    return Json(200, OkBody{});
  }
  if (Error e = secrets.Encryption(req)) {
    StdoutLine(e.Message());
    return ApiError(400, "Invalid Password\n");
  }
  return Json(200, OkBody{});
}

RouteAnswer encryptionType(const secrets::Secrets& secrets) {
  return Json(200, EncryptionTypeBody{secrets.EnvConfig->GetEncryptionType() == "input"});
}

RouteAnswer writeLog(std::string_view body) {
  PageLogLine line;
  if (json::Decode(body, line)) return {400, "", "Cant parse JSON data"};
  std::string message = std::string(kPageLogPrefix) + line.text;
  if (line.level == "error")
    logger::Error(message);
  else
    logger::Info(message);
  return {200, "application/json", "{}"};
}

RouteAnswer prepareAppLogs(const std::function<std::string()>& helper_logs) {
  // The diagnostics print SSIDs and device names from the air; the logger escapes their line
  // breaks, so they stay one line and none can forge one.
  logger::Infof("Extra logs: %s", helper_logs());
  return {200, "", ""};
}

RouteAnswer flushLogFile(const std::function<Error()>& flush) {
  if (flush()) return ApiError(500, "Failed to flush log file");
  return {200, "application/json",
          R"({"message":"Log file flushed successfully","status":"success"})"};
}

RouteAnswer deleteOldLinuxPackage() {
  constexpr auto kLimit = std::chrono::seconds(10);
  auto removed = util::StartCommand(kLimit, {"sudo", "dpkg", "--remove", "tivoran-desktop"});
  logger::Info("Removing old linux deb pkg");
  if (StepFailed(removed)) return {400, "", ""};
  logger::Info("Removing old linux files");
  auto purged = util::StartCommand(kLimit, {"sudo", "dpkg", "--purge", "tivoran-desktop"});
  if (StepFailed(purged)) return {400, "", ""};
  return {200, "", ""};
}

}  // namespace tv::api
