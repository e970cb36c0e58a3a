// The secrets holder: the machine-bound id, the user's password (memory only), the mode check
// and the password operations that re-encrypt every stored secret.
//
// Locking: Encryption, ClearUserPassword and ResetUserPassword run one at a time; Encryption
// holds the account-token lock (sso::LockAccountTokens) and then the configuration's
// ConnectionsMu for writing while it changes and saves it, ResetUserPassword both the same way. The
// password has its own short lock, never held while another is taken.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "daemon/config/config.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::secrets {

// Body of /secrets/update.
struct EncryptionRequest {
  std::string Type;
  std::string PasswordNew;
  std::string PasswordCurrent;
  bool ClearUserPassword = false;
  bool ResetPassword = false;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using tv::json::kOmitEmpty;
    return std::make_tuple(
        Field("type", &EncryptionRequest::Type),
        Field("passwordNew", &EncryptionRequest::PasswordNew),
        Field("passwordCurrent", &EncryptionRequest::PasswordCurrent),
        Field("clearUserPassword", &EncryptionRequest::ClearUserPassword, kOmitEmpty),
        Field("resetPassword", &EncryptionRequest::ResetPassword, kOmitEmpty));
  }
};

// "secretMissingPassword": password mode is on and the password has not been given since the
// start. Searchable with Is.
const Error& ErrSecretMissingPassword();

class Secrets {
 public:
  using GuidReader = std::function<Result<std::string>()>;

  // `read_guid` yields the machine GUID text; the platform's reader unless a test gives one.
  explicit Secrets(std::shared_ptr<config::Config> env_config, GuidReader read_guid = nullptr);

  // The configuration whose encryption fields, connections and tokens this holder manages.
  const std::shared_ptr<config::Config> EnvConfig;

  // Computes the machine-bound id. Start-up only.
  Error LoadSecrets();
  const std::string& MachineId() const { return machine_id_; }

  Error CheckEncryption() const;
  // The key text of the stored secrets: the password followed by the machine-bound id.
  Result<std::string> EncryptionKey() const;
  Error Encryption(const EncryptionRequest& req);
  void ClearUserPassword();
  Error ResetUserPassword();

 private:
  std::string Password() const;
  void SetPassword(std::string p);

  GuidReader read_guid_;
  std::string machine_id_;
  mutable std::mutex password_mu_;
  std::string password_;
  std::mutex operation_mu_;
};

// The start-up step: LoadSecrets, and a failure ends the process with
// "Couldn't get machine id: %v".
void LoadSecretsOrDie(Secrets& secrets);

}  // namespace tv::secrets
