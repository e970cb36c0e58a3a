/*
 * Hands out the account's access token, refreshing it through the backend when it is about to
 * expire, and uses it to fetch the user's profile. GetAccessToken takes the process-wide lock,
 * reads the key, checks the expiry and, when due, posts the decrypted refresh token; SaveSSOTokens
 * then seals the answer into the shared record. Two locks are at work: the one here spans the
 * whole refresh, while the record's own lock covers just a copy in or out.
 */
#include "daemon/sso/sso.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "daemon/util/env.h"
#include "io/https_client.h"
#include "kit/env.h"
#include "kit/format.h"

namespace tv::sso {
namespace {

constexpr std::string_view kDefaultAccountServer = "https://account.example.invalid";
constexpr std::string_view kProfilePath = "/api/sso/v1/user/self";
constexpr std::string_view kRefreshPath = "/auth/sso/desktop/refresh";

// The account-token lock (LockAccountTokens).
std::mutex ssoAccessTokenMutex;

bool Success(long status) {
  return status >= 200 && status < 300;
}

int64_t expiredTimeFromExpiresIn(int64_t expires_in) {
  auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock().Now().time_since_epoch())
          .count();
  // The lifetime comes from outside: an absurd one saturates instead of overflowing.
  int64_t expired = 0;
  // Seconds become milliseconds and are added to now, so 3600 gives now + 3,600,000. If either
  // step overflows, the sign of the lifetime picks the limit: INT64_MAX / 10 seconds ends at
  // INT64_MAX.
  if (__builtin_mul_overflow(expires_in, int64_t{1000}, &expired) ||
      __builtin_add_overflow(now, expired, &expired))
    expired = expires_in < 0 ? INT64_MIN : INT64_MAX;
  logger::Debugf("Now: %v, expires in: %v, expired time: %v", now, expires_in, expired);
  return expired;
}

Result<std::string> getRefreshToken(const SSOTokens& tokens, const std::string& encr_key) {
  return secrets::Decrypt(tokens.Snapshot().RefreshToken, encr_key);
}

// The refresh through the backend; the caller holds ssoAccessTokenMutex. A failure of any kind,
// an answer outside 2xx among them, leaves the record as it was.
Error updateSSOTokens(SSOTokens& tokens, const std::string& encr_key) {
  auto refresh = getRefreshToken(tokens, encr_key);
  if (!refresh) return refresh.error();
  std::string url = RefreshURL();
  logger::Debugf("SSO refresh token request: %v", url);
  https::Request req{"POST", url, {{"Content-Type", "text/plain"}}, std::move(*refresh)};
  auto answer = https::Shared().Do(Context::Background(), req);
  if (!answer) return answer.error();
  if (!Success(answer->status))
    return Errorf("token refresh answered with status %d", answer->status);
  SSOTokens fresh;
  // The answer holds tokens: the parser's message could quote them.
  if (json::Decode(answer->body, fresh))
    return NewError("token refresh: the answer is not a token record");
  SSOTokens plain = fresh.Snapshot();
  // Tokens that could not be sealed are no refresh: the caller must not go on as if they were.
  if (Error e = SaveSSOTokens(tokens, plain.AccessToken, plain.RefreshToken, plain.ExpiresIn,
                              plain.ExpiredTime, encr_key))
    return Wrap(e, "token refresh: storing the new tokens: " + e.Message());
  return {};
}

}  // namespace

std::string ProfileURL() {
  std::string base = GetEnvOr("TIVORAN_ACCOUNT_SERVER", kDefaultAccountServer);
  return base + std::string(kProfilePath);
}

std::string RefreshURL() {
  return util::GetEnvString("TIVORAN_SERVER") + std::string(kRefreshPath);
}

// A negative `additional_time` moves the deadline forward: with -30 s, a token that has 20 s left
// was due 10 s ago and counts as expired. An `expired_time` of 0 lies in 1970 and so counts as
// expired as well.
bool IsExpired(int64_t expired_time, Duration additional_time, const Clock& clock) {
  auto at = TimePoint(std::chrono::milliseconds(expired_time)) +
            std::chrono::duration_cast<TimePoint::duration>(additional_time);
  return clock.Now() > at;
}

// The returned object owns the lock and frees it when destroyed. The mutex is not recursive, so a
// thread that still holds it must not call GetAccessToken.
std::unique_lock<std::mutex> LockAccountTokens() {
  return std::unique_lock(ssoAccessTokenMutex);
}

Result<std::string> GetAccessToken(SSOTokens& tokens, const KeySource& key) {
  // Held until return, network request included. Callers that arrive during a refresh wait here,
  // then find the new expiry in the record and send no second request.
  auto lock = LockAccountTokens();
  auto encr_key = key();
  if (!encr_key) return encr_key.error();
  // Refreshed while it still has kRefreshMargin to live, so no caller sends a token that
  // expires on the way.
  if (IsExpired(tokens.Snapshot().ExpiredTime, -kRefreshMargin)) {
    if (Error e = updateSSOTokens(tokens, *encr_key)) {
      logger::Infof("Error refreshing token: %v", e);
      return e;
    }
  }
  // Takes a new snapshot, because a refresh may just have replaced the token.
  return secrets::Decrypt(tokens.Snapshot().AccessToken, *encr_key);
}

Error SsoGetUserProfile(SSOTokens& tokens, const KeySource& key, GeneralProfileResponse* response) {
  *response = GeneralProfileResponse();
  // The account-token lock is free again once this returns, so the profile request does not hold
  // up other callers.
  auto token = GetAccessToken(tokens, key);
  if (!token) return token.error();
  https::Request req{"GET",
                     ProfileURL(),
                     {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}},
                     ""};
  auto answer = https::Shared().Do(Context::Background(), req);
  if (!answer) return answer.error();
  if (!Success(answer->status))
    return Errorf("profile request answered with status %d", answer->status);
  logger::Debugf("Response: %v", answer->body);
  GeneralProfileResponse profile;
  if (json::Decode(answer->body, profile)) return NewError("the profile answer is not a profile");
  logger::Debugf("Profile: %v", json::Encode(profile));
  *response = std::move(profile);
  return {};
}

Error SaveSSOTokens(SSOTokens& tokens, std::string_view access_token,
                    std::string_view refresh_token, int64_t expires_in, int64_t /*expired_time*/,
                    const std::string& encr_key) {
  auto access = secrets::Encrypt(access_token, encr_key);
  if (!access) return access.error();
  auto refresh = secrets::Encrypt(refresh_token, encr_key);
  // Starts from the current record so that ExpiresIn carries over. Snapshot and Replace lock
  // separately; the account-token lock held by the caller keeps other holders of that lock from
  // changing the record in between.
  SSOTokens next = tokens.Snapshot();
  next.AccessToken = std::move(*access);
  if (!refresh) {
    tokens.Replace(next);
    return refresh.error();
  }
  next.RefreshToken = std::move(*refresh);
  next.ExpiredTime = expiredTimeFromExpiresIn(expires_in);
  tokens.Replace(next);
  return {};
}

// Looks only at whether sealed text is present; an expired token still counts as signed in.
bool IsSSOEnabled(const SSOTokens& tokens) {
  return !tokens.Snapshot().AccessToken.empty();
}

}  // namespace tv::sso
