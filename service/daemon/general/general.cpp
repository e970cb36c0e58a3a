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

Error General::SignIn(const sso::SSOTokens& request, sso::GeneralProfileResponse* response) {
  if (Error e = Secrets->CheckEncryption()) return e;
  auto key = Secrets->EncryptionKey();
  if (!key) return key.error();

  Error failed;
  {
    std::unique_lock lock(EnvConf->ConnectionsMu());
    failed = sso::SaveSSOTokens(EnvConf->Tokens(), request.AccessToken, request.RefreshToken,
                                request.ExpiresIn, request.ExpiredTime, *key);
  }
  if (failed) {
    logger::Infof("General.Auth SSO tokens error: %v", failed);
  } else {
    // The profile request runs without ConnectionsMu: the VPN is not held up by the network.
    failed = sso::SsoGetUserProfile(EnvConf->Tokens(), *key, response);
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
  auto key = Secrets->EncryptionKey();
  if (!key) {
    logger::Infof("General.Profile SSO tokens error: %v", key.error());
    return key.error();
  }
  if (Error e = sso::SsoGetUserProfile(EnvConf->Tokens(), *key, response)) {
    logger::Infof("General.Profile error: %v", e);
    return NewError("ssoProfile");
  }
  return {};
}

}  // namespace tv::general
