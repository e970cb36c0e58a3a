// The /crypto and /sso route groups: the sign-in flow's key pair and token decryption, and
// sign-in, sign-out and the profile through General.
//
//   tv::api::cryptoRouter(api.router());
//   tv::api::ssoRouter(api.router(), general);
#pragma once

#include <memory>

#include "daemon/api/router.h"
#include "daemon/general/general.h"
#include "daemon/general/reply.h"

namespace tv::api {

// GET /crypto/genRSA/{size}, POST /crypto/decrypt.
Error cryptoRouter(Router& router);
// POST /sso/auth, /sso/user (every method).
Error ssoRouter(Router& router, std::shared_ptr<general::General> general);

// A handler's Reply as the API's Response.
Response FromReply(const general::Reply& reply);

}  // namespace tv::api
