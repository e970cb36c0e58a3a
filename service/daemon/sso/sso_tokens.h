// The account's token record: stored (encrypted) as "sso" in service.json and, with plain
// tokens, the body of the sign-in route and of the refresh answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>

#include "kit/json.h"

namespace tv::sso {

struct SSOTokens {
  std::string AccessToken;   // stored-secret text in the record, plain in a request
  std::string RefreshToken;  // likewise
  int64_t ExpiresIn = 0;     // lifetime in seconds, as received
  int64_t ExpiredTime = 0;   // expiry of the access token, milliseconds since 1970

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using tv::json::kOmitEmpty;
    return std::make_tuple(Field("accessToken", &SSOTokens::AccessToken, kOmitEmpty),
                           Field("refreshToken", &SSOTokens::RefreshToken, kOmitEmpty),
                           Field("expiresIn", &SSOTokens::ExpiresIn, kOmitEmpty),
                           Field("expiredTime", &SSOTokens::ExpiredTime, kOmitEmpty));
  }

  SSOTokens() = default;
  SSOTokens(const SSOTokens& other) { CopyFields(other.Snapshot()); }
  SSOTokens& operator=(const SSOTokens& other) {
    if (this != &other) Replace(other.Snapshot());
    return *this;
  }

  // The record shared by the service is read and replaced only through these, under a short
  // lock that is never held across a request.
  SSOTokens Snapshot() const {
    std::lock_guard lock(mu_);
    SSOTokens copy;
    copy.CopyFields(*this);
    return copy;
  }
  void Replace(const SSOTokens& v) {
    std::lock_guard lock(mu_);
    CopyFields(v);
  }
  // Clears all four fields (signed out).
  void ResetSSOTokens() { Replace(SSOTokens()); }

 private:
  void CopyFields(const SSOTokens& v) {
    AccessToken = v.AccessToken;
    RefreshToken = v.RefreshToken;
    ExpiresIn = v.ExpiresIn;
    ExpiredTime = v.ExpiredTime;
  }
  mutable std::mutex mu_;
};

}  // namespace tv::sso
