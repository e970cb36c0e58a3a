/*
 * Registers the two /sso routes; both handlers share ownership of the account object, an empty
 * pointer is refused up front, and a failed first registration leaves the second untried.
 */
#include "daemon/api/account_routes.h"
#include "daemon/general/sso_handlers.h"

namespace tv::api {

Error ssoRouter(Router& router, std::shared_ptr<general::General> general) {
  if (!general) return NewError("sso routes: no account object");
  auto auth = [general](const Request& r) {
    return FromReply(general::SsoAuth(*general, r.body()));
  };
  auto user = [general](const Request&) { return FromReply(general::SsoUser(*general)); };
  if (Error e = router.Handle("POST", "/sso/auth", auth)) return e;
  return router.Handle("", "/sso/user", user);
}

}  // namespace tv::api
