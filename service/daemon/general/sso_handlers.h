// The /sso handlers: sign-in or sign-out with the decrypted tokens, and the signed-in user's
// profile. Failures answer 400 with an ApiError body.
#pragma once

#include <string_view>

#include "daemon/general/crypto_handlers.h"
#include "daemon/general/general.h"

namespace tv::general {

// POST /sso/auth.
Reply SsoAuth(General& general, std::string_view body);
// /sso/user, every method.
Reply SsoUser(General& general);

}  // namespace tv::general
