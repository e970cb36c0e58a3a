// The service's configuration and secrets holder as General sees them (header only: the
// start order includes it, so package general itself needs neither package).
#pragma once

#include <memory>

#include "daemon/config/config.h"
#include "daemon/general/general.h"
#include "daemon/secrets/secrets.h"

namespace tv::general {

class ConfigPort : public ConfigStore {
 public:
  explicit ConfigPort(std::shared_ptr<config::Config> config) : config_(std::move(config)) {}
  sso::SSOTokens& Tokens() override { return *config_->Sso; }
  std::shared_mutex& ConnectionsMu() override { return *config_->ConnectionsMu; }
  void AwsResetAllLocked() override { config_->AwsResetAllLocked(); }
  Error SaveConfig() override { return config_->SaveConfig(); }

 private:
  std::shared_ptr<config::Config> config_;
};

class SecretsPort : public SecretsHolder {
 public:
  explicit SecretsPort(std::shared_ptr<secrets::Secrets> secrets) : secrets_(std::move(secrets)) {}
  Error CheckEncryption() override { return secrets_->CheckEncryption(); }
  Result<std::string> EncryptionKey() override { return secrets_->EncryptionKey(); }

 private:
  std::shared_ptr<secrets::Secrets> secrets_;
};

// General over the service's configuration and secrets holder.
inline std::shared_ptr<General> NewGeneral(std::shared_ptr<config::Config> config,
                                           std::shared_ptr<secrets::Secrets> secrets) {
  return std::make_shared<General>(std::make_shared<ConfigPort>(std::move(config)),
                                   std::make_shared<SecretsPort>(std::move(secrets)));
}

}  // namespace tv::general
