/*
 * Registers the two /crypto routes and turns the general::Reply of their handlers into a Response.
 */
#include "daemon/api/account_routes.h"
#include "daemon/general/crypto_handlers.h"

namespace tv::api {

Response FromReply(const general::Reply& reply) {
  Response r{reply.status, reply.body, {}};
  // An empty content type sets no header.
  if (!reply.content_type.empty()) r.Set("Content-Type", reply.content_type);
  return r;
}

Error cryptoRouter(Router& router) {
  auto genRSA = [](const Request& r) { return FromReply(general::GenRsa(r.Var("size"))); };
  auto handleTokens = [](const Request& r) { return FromReply(general::HandleTokens(r.body())); };
  // If this registration fails, the decrypt route is not added.
  if (Error e = router.Handle("GET", "/crypto/genRSA/{size}", genRSA)) return e;
  return router.Handle("POST", "/crypto/decrypt", handleTokens);
}

}  // namespace tv::api
