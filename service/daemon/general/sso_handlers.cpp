/*
 * Turns a request into a call of General and the outcome into a JSON reply: 200 with the profile,
 * or 400 with the error's message. General decides between signing in and signing out, so the
 * handlers keep no state.
 */
#include "daemon/general/sso_handlers.h"

#include <cstdio>

namespace tv::general {
namespace {

struct ApiError {
  std::string error;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("error", &ApiError::error));
  }
};

Reply Error400(std::string text) {
  return Reply{400, json::Encode(ApiError{std::move(text)}), "application/json"};
}
Reply Profile200(const sso::GeneralProfileResponse& p) {
  return Reply{200, json::Encode(p), "application/json"};
}

}  // namespace

Reply SsoAuth(General& general, std::string_view body) {
  sso::SSOTokens request;
  if (json::Decode(body, request)) {
    // The body carries tokens: the parser's message is not repeated.
    std::printf("auth: the body is not a token record\n");
    std::fflush(stdout);
    return Error400("Cant parse body");
  }
  // Starts empty, and a sign-out leaves it so; signing out therefore answers 200 with an empty
  // profile.
  sso::GeneralProfileResponse profile;
  if (Error e = general.Auth(request, &profile)) return Error400(e.Message());
  return Profile200(profile);
}

Reply SsoUser(General& general) {
  sso::GeneralProfileResponse profile;
  if (Error e = general.Profile(&profile)) return Error400(e.Message());
  return Profile200(profile);
}

}  // namespace tv::general
