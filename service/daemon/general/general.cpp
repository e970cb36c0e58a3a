#include "daemon/general/general.h"

#include "daemon/logger/log.h"

namespace tv::general {

void General::SetWayspan(std::function<void()> wayspan) {
  std::lock_guard lock(wayspan_mu_);
  wayspan_ = std::move(wayspan);
}

std::function<void()> General::Wayspan() {
  std::lock_guard lock(wayspan_mu_);
  return wayspan_;
}

Error General::Auth(const sso::SSOTokens& request, sso::GeneralProfileResponse* response) {
  sso::SSOTokens r = request.Snapshot();
  if (r.AccessToken.empty() && r.RefreshToken.empty()) return SignOut();
  return SignIn(r, response);
}

sso::KeySource General::Key() {
  return sso::KeySource([secrets = Secrets] { return secrets->EncryptionKey(); });
}

Error General::SignIn(const sso::SSOTokens& request, sso::GeneralProfileResponse* response) {
  if (Error e = Secrets->CheckEncryption()) return e;

  Error failed;
  {
    // The key is read under the account-token lock: a password change that re-encrypts the
    // tokens waits for these to be sealed, or is done before the key is read.
    auto tokens_lock = sso::LockAccountTokens();
    auto key = Secrets->EncryptionKey();
    if (!key) return key.error();
    std::unique_lock lock(EnvConf->ConnectionsMu());
    failed = sso::SaveSSOTokens(EnvConf->Tokens(), request.AccessToken, request.RefreshToken,
                                request.ExpiresIn, request.ExpiredTime, *key);
  }
  if (failed) {
    logger::Infof("General.Auth SSO tokens error: %v", failed);
  } else {
    // The profile request runs without ConnectionsMu: the VPN is not held up by the network.
    failed = sso::SsoGetUserProfile(EnvConf->Tokens(), Key(), response);
  }

  Error saved;
  {
    std::unique_lock lock(EnvConf->ConnectionsMu());
    saved = EnvConf->SaveConfig();
  }
  if (saved) {
    logger::Errorf("Failed to save configuration during login: %s", saved);
    if (!failed) return saved;
  }
  logger::Debug("Auth LOGIN");
  return failed;
}

Error General::SignOut() {
  // Only asked so that its log lines appear; signing out needs no key.
  (void)Secrets->CheckEncryption();
  if (auto stop_wayspan = Wayspan()) {
    logger::Debug("Auth LOGOUT stopping wayspan");
    stop_wayspan();
  }
  Error saved;
  {
    std::unique_lock lock(EnvConf->ConnectionsMu());
    EnvConf->Tokens().ResetSSOTokens();
    EnvConf->AwsResetAllLocked();
    saved = EnvConf->SaveConfig();
  }
  if (saved) {
    logger::Errorf("Failed to save configuration during logout: %s", saved);
    return saved;
  }
  logger::Debug("Auth LOGOUT");
  return {};
}

Error General::Profile(sso::GeneralProfileResponse* response) {
  logger::Info("General.Profile");
  if (!sso::IsSSOEnabled(EnvConf->Tokens())) {
    *response = sso::GeneralProfileResponse();
    return {};
  }
  // The key is read where it is used, under the account-token lock.
  Error key_error;
  sso::KeySource key([&]() -> Result<std::string> {
    auto k = Secrets->EncryptionKey();
    if (!k) key_error = k.error();
    return k;
  });
  if (Error e = sso::SsoGetUserProfile(EnvConf->Tokens(), key, response)) {
    if (key_error) {
      logger::Infof("General.Profile SSO tokens error: %v", key_error);
      return key_error;
    }
    logger::Infof("General.Profile error: %v", e);
    return NewError("ssoProfile");
  }
  return {};
}

}  // namespace tv::general
