// Account tokens: the access token with its refresh, the user's profile from the account
// service, and the saving of newly received tokens into the token record.
//
//   auto token = tv::sso::GetAccessToken(*config.Sso, key);   // refreshes when due
//
// The account service's address is the setting TIVORAN_ACCOUNT_SERVER; the refresh goes to the
// backend of TIVORAN_SERVER. Both are called through the service's shared, verifying HTTPS
// client. Tokens, plain or sealed, never reach the log.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/sso/sso_tokens.h"
#include "kit/clock.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::sso {

// The user's profile as the account service returns it and the API passes it on.
struct GeneralProfileResponse {
  std::string Uuid;
  std::string Username;
  std::string Email;
  std::string First_name;
  std::string Last_name;
  bool Is_verified = false;
  std::string Picture;
  std::string PictureETag;
  std::string Language;
  std::string Time_zone;
  std::string Last_login;
  std::string Country_short;
  std::string Country;
  std::string Time_created;
  std::vector<std::string> Fields_missing;

  static constexpr auto JsonFields() {
    using json::Field;
    using json::kNullIfEmpty;
    using json::kOmitEmpty;
    using P = GeneralProfileResponse;
    return std::make_tuple(
        Field("uuid", &P::Uuid), Field("username", &P::Username), Field("email", &P::Email),
        Field("first_name", &P::First_name, kOmitEmpty),
        Field("last_name", &P::Last_name, kOmitEmpty), Field("is_verified", &P::Is_verified),
        Field("picture", &P::Picture, kOmitEmpty), Field("pictureETag", &P::PictureETag),
        Field("language", &P::Language), Field("time_zone", &P::Time_zone),
        Field("last_login", &P::Last_login), Field("country_short", &P::Country_short),
        Field("country", &P::Country), Field("time_created", &P::Time_created),
        Field("fields_missing", &P::Fields_missing, kNullIfEmpty));
  }
  friend bool operator==(const GeneralProfileResponse&, const GeneralProfileResponse&) = default;
};

// The account service (TIVORAN_ACCOUNT_SERVER, a placeholder host when unset) and the
// backend's token refresh (TIVORAN_SERVER followed by the refresh path).
std::string ProfileURL();
std::string RefreshURL();

// How long before its expiry an access token is refreshed.
inline constexpr Duration kRefreshMargin = std::chrono::seconds(30);

// True when the clock is strictly past `expired_time` (milliseconds since 1970) plus
// `additional_time`.
bool IsExpired(int64_t expired_time, Duration additional_time, const Clock& clock = SystemClock());

// The account-token lock. It is held by GetAccessToken for its whole run (the refresh with its
// request included), by sign-in while it seals new tokens, and by a password change while it
// re-encrypts them: so no token is ever sealed under a key that a password change is replacing,
// and no key is read before the lock and used after such a change. Taken before ConnectionsMu.
[[nodiscard]] std::unique_lock<std::mutex> LockAccountTokens();

// The key text of the stored secrets, read when it is used: GetAccessToken reads it only once
// it holds the account-token lock. A fixed text serves where the key cannot change (tests).
class KeySource {
 public:
  KeySource(std::function<Result<std::string>()> read) : read_(std::move(read)) {}
  KeySource(std::string fixed)
      : read_([fixed = std::move(fixed)] { return Result<std::string>(fixed); }) {}
  KeySource(const char* fixed) : KeySource(std::string(fixed)) {}
  Result<std::string> operator()() const { return read_(); }

 private:
  std::function<Result<std::string>()> read_;
};

// The plain access token. When it expires within kRefreshMargin (or has no expiry) it is
// refreshed first; a failed refresh is returned and the record stays as it was. At most one
// GetAccessToken runs at a time in the process, so at most one refresh. An error of `key` is
// returned as it is.
Result<std::string> GetAccessToken(SSOTokens& tokens, const KeySource& key);

// Fills `response` with the signed-in user's profile; on any failure with the empty profile.
// An answer with a status outside 2xx is a failure.
Error SsoGetUserProfile(SSOTokens& tokens, const KeySource& key, GeneralProfileResponse* response);

// Seals the plain tokens into the record and sets ExpiredTime from `expires_in` seconds from
// now; `expired_time` is not used and the record's ExpiresIn stays. When the refresh token
// cannot be sealed the new access token stays. Does not save the file. The caller holds the
// account-token lock from reading `encr_key` on.
Error SaveSSOTokens(SSOTokens& tokens, std::string_view access_token,
                    std::string_view refresh_token, int64_t expires_in, int64_t expired_time,
                    const std::string& encr_key);

// Signed in: the record holds an access token.
bool IsSSOEnabled(const SSOTokens& tokens);

}  // namespace tv::sso
