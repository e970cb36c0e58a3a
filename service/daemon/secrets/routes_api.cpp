/*
 * Binds the plain functions of the secrets, log and updater groups to router paths: a lambda
 * passes on the request body where the function takes one, and ToResponse turns the answer into
 * the router's form. The lambdas hold shared_ptr copies, so the secrets holder and the logger live
 * at least as long as the handlers that use them.
 */
#include "daemon/secrets/routes_api.h"

namespace tv::api {

Response ToResponse(RouteAnswer answer) {
  // Only the body is moved out, so content_type can still be read below.
  Response r{answer.status, std::move(answer.body), {}};
  if (!answer.content_type.empty()) r.Set("Content-Type", answer.content_type);
  return r;
}

Error secretsRouter(Router& router, std::shared_ptr<secrets::Secrets> secrets) {
  return Join({
      router.Handle(
          "POST", "/secrets/update",
          [secrets](const Request& r) { return ToResponse(secretsUpdate(*secrets, r.body())); }),
      router.Handle("GET", "/secrets/encryption_type",
                    [secrets](const Request&) { return ToResponse(encryptionType(*secrets)); }),
  });
}

Error logRouter(Router& router, std::shared_ptr<logger::TivoranLogger> log) {
  // A null logger is allowed: the helper text is then empty and the flush gives an empty Error,
  // which counts as success.
  auto helper_logs = [log] { return log ? log->HelperLogs() : std::string(); };
  auto flush = [log] { return log ? log->FlushLogFile() : Error(); };
  return Join({
      router.Handle("POST", "/log/",
                    [](const Request& r) { return ToResponse(writeLog(r.body())); }),
      router.Handle(
          "POST", "/log/app_helper_logs",
          [helper_logs](const Request&) { return ToResponse(prepareAppLogs(helper_logs)); }),
      router.Handle("POST", "/log/flush",
                    [flush](const Request&) { return ToResponse(flushLogFile(flush)); }),
  });
}

Error updaterRouter(Router& router) {
  return router.Handle("DELETE", "/updater/linux/old/uninstall",
                       [](const Request&) { return ToResponse(deleteOldLinuxPackage()); });
}

}  // namespace tv::api
