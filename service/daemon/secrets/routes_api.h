// Puts the handlers of routes.h on the API's router (built when the API package is present).
#pragma once

#include <memory>

#include "daemon/api/router.h"
#include "daemon/logger/tivoran_logger.h"
#include "daemon/secrets/routes.h"
#include "daemon/secrets/secrets.h"

namespace tv::api {

// The answer of a handler of routes.h in the router's form.
Response ToResponse(RouteAnswer answer);

// POST /secrets/update, GET /secrets/encryption_type.
Error secretsRouter(Router& router, std::shared_ptr<secrets::Secrets> secrets);
// POST /log/, /log/app_helper_logs, /log/flush.
Error logRouter(Router& router, std::shared_ptr<logger::TivoranLogger> log);
// DELETE /updater/linux/old/uninstall.
Error updaterRouter(Router& router);

}  // namespace tv::api
