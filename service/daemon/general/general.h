// General: sign-in, sign-out and the profile request behind the /sso routes.
//
// It reaches the stored configuration and the secrets holder through the small interfaces
// below (service_ports.h fits the service's own objects to them), and the VPN manager through
// its stop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "daemon/sso/sso.h"
#include "daemon/sso/sso_tokens.h"
#include "kit/error.h"

namespace tv::general {

// What sign-in and sign-out need of the stored configuration.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  // The account token record, present for the life of the configuration.
  virtual sso::SSOTokens& Tokens() = 0;
  // The VPN manager's lock of the connections and of every change to the configuration.
  virtual std::shared_mutex& ConnectionsMu() = 0;
  // Removes the consoles that came from the account and empties the cloud record; the caller
  // holds ConnectionsMu for writing.
  virtual void AwsResetAllLocked() = 0;
  // Saves service.json; the caller holds ConnectionsMu.
  virtual Error SaveConfig() = 0;
};

// What they need of the secrets holder.
class SecretsHolder {
 public:
  virtual ~SecretsHolder() = default;
  // "secretMissingPassword" while the stored secrets wait for the user's password.
  virtual Error CheckEncryption() = 0;
  // The key text of the stored secrets (CheckEncryption first).
  virtual Result<std::string> EncryptionKey() = 0;
};

class General {
 public:
  General(std::shared_ptr<ConfigStore> env_conf, std::shared_ptr<SecretsHolder> secrets)
      : EnvConf(std::move(env_conf)), Secrets(std::move(secrets)) {}
  General(const General&) = delete;
  General& operator=(const General&) = delete;

  // Set by the service's start once the VPN manager exists: `stop_wayspan` stops the VPN and
  // returns when it is done (the manager's StopWayspan). Sign-out calls it first.
  //   general->SetWayspan([manager] { manager->StopWayspan(); });
  void SetWayspan(std::function<void()> stop_wayspan);

  // Signs in with the plain tokens of `request` and fills `response` with the profile, or signs
  // out when both tokens are empty (`response` is then left as it was).
  Error Auth(const sso::SSOTokens& request, sso::GeneralProfileResponse* response);
  // The signed-in user's profile; the empty profile, without a request, when signed out.
  Error Profile(sso::GeneralProfileResponse* response);

 private:
  Error SignIn(const sso::SSOTokens& request, sso::GeneralProfileResponse* response);
  Error SignOut();
  std::function<void()> Wayspan();
  // The key of the stored secrets, read when used.
  sso::KeySource Key();

  const std::shared_ptr<ConfigStore> EnvConf;
  const std::shared_ptr<SecretsHolder> Secrets;
  std::mutex wayspan_mu_;
  std::function<void()> wayspan_;
};

}  // namespace tv::general
