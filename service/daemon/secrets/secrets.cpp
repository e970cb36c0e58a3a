/*
 * Keeps the stored secrets readable under a key made of the user's password and the machine-bound
 * id, and moves them to a new key when the password changes. LoadSecrets must come first, since
 * the keys are built from the id it computes. Encryption checks the request, proves the old key,
 * prepares the new texts and then stores them; CheckEncryption and EncryptionKey serve readers in
 * between. The mode is read from the configuration, while the password lives in memory and is
 * missing after a restart until a request supplies it.
 */
#include "daemon/secrets/secrets.h"

#include <unistd.h>

#include <vector>

#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "daemon/sso/sso.h"
#include "platform/machineid/machine_id.h"

namespace tv::secrets {
namespace {

constexpr std::string_view kInput = "input";
constexpr std::string_view kMachine = "machine";

// The text goes to the log and to the caller alike, so it must never contain a password.
Error Fail(std::string text) {
  logger::Warning(text);
  return NewError(std::move(text));
}

// The parameter table: which requests make sense in the current mode.
Error CheckParameters(std::string_view mode, const EncryptionRequest& req) {
  // In input mode the old key is built from the current password, so a request without it cannot
  // go on. A current password alone with type "input" passes: that is the unlock.
  if (mode == kInput) {
    if (req.PasswordCurrent.empty()) return Fail("no current password provided");
    if (req.Type == kMachine && !req.PasswordNew.empty())
      return Fail("password provided for no password encryption");
  } else {
    if (req.Type == kMachine) return Fail("already no password encryption enabled");
    if (req.Type == kInput && req.PasswordNew.empty() && req.PasswordCurrent.empty())
      return Fail("no password provided");
  }
  return {};
}

// Either failure reaches the caller as "invalid password"; the real cause is found in the log
// only.
Result<std::string> Reencrypt(const std::string& stored, const std::string& dec_key,
                              const std::string& enc_key) {
  auto plain = Decrypt(stored, dec_key);
  if (!plain) {
    logger::Warningf("decryption error: %v", plain.error());
    return NewError("invalid password");
  }
  auto sealed = Encrypt(*plain, enc_key);
  if (!sealed) {
    logger::Warningf("encryption error: %v", sealed.error());
    return NewError("invalid password");
  }
  return sealed;
}

}  // namespace

const Error& ErrSecretMissingPassword() {
  // One shared object, built on first use, gives callers a fixed error to compare with through Is.
  static const Error e = NewError("secretMissingPassword");
  return e;
}

Secrets::Secrets(std::shared_ptr<config::Config> env_config, GuidReader read_guid)
    : EnvConfig(std::move(env_config)), read_guid_(std::move(read_guid)) {
  if (!read_guid_) read_guid_ = [] { return platform::ReadMachineGuid(); };
}

Error Secrets::LoadSecrets() {
  auto guid = read_guid_();
  if (!guid) return guid.error();
  // Written without a lock, and read the same way by EncryptionKey and Encryption, so this has to
  // be done before other threads use the holder.
  machine_id_ = MachineIdFromGuid(*guid);
  return {};
}

void LoadSecretsOrDie(Secrets& secrets) {
  if (Error e = secrets.LoadSecrets()) logger::Panicf("Couldn't get machine id: %v", e);
}

std::string Secrets::Password() const {
  std::lock_guard lock(password_mu_);
  return password_;
}

void Secrets::SetPassword(std::string p) {
  std::lock_guard lock(password_mu_);
  password_ = std::move(p);
}

Error Secrets::CheckEncryption() const {
  logger::Info("Checking encryption");
  if (EnvConfig->GetEncryptionType() == kInput && Password().empty()) {
    logger::Error("password absent with enabled encryption");
    return ErrSecretMissingPassword();
  }
  logger::Info("Checking encryption, OK.");
  return {};
}

Result<std::string> Secrets::EncryptionKey() const {
  if (Error e = CheckEncryption()) return e;
  // In machine mode the password is empty and the key is the id alone. Encryption joins the same
  // two parts in the same order; a change to one must be made to both, or stored secrets no longer
  // open.
  return Password() + machine_id_;
}

Error Secrets::Encryption(const EncryptionRequest& req) {
  std::lock_guard operation(operation_mu_);
  // No token is sealed, refreshed or read with the old key while the tokens are re-encrypted
  // and the password changes.
  auto tokens = sso::LockAccountTokens();
  std::unique_lock connections(*EnvConfig->ConnectionsMu);
  config::Config& cfg = *EnvConfig;

  // Only the type is logged, as the rest of the request carries passwords.
  logger::Debugf("Secret.Encryption: type=%v", req.Type);
  const std::string mode = cfg.GetEncryptionType();
  if (Error e = CheckParameters(mode, req)) return e;

  std::string new_password;
  // Without a new password the current one is kept, so an unlock seals everything again under the
  // same password. For type "machine" it stays empty. Example: current A and new B give the old
  // key A+id and the new key B+id; current A alone gives A+id for both.
  if (req.Type == kInput)
    new_password = req.PasswordNew.empty() ? req.PasswordCurrent : req.PasswordNew;

  // The unlock after a start: a right current password becomes the known one.
  const std::string stored_hash = cfg.GetPasswordHash();
  // A wrong password is not refused here; the verifier check below does that.
  if (!req.PasswordCurrent.empty() && Password().empty() && !stored_hash.empty()) {
    bool same = ComparePasswordWithHash(req.PasswordCurrent, stored_hash);
    logger::Debugf("is same hash: %v", same);
    if (same) SetPassword(req.PasswordCurrent);
  }

  const std::string dec_key = req.PasswordCurrent + machine_id_;
  const std::string enc_key = new_password + machine_id_;

  if (mode == kInput) {
    // In input mode EncryptionType holds the machine id sealed under the password's key, and
    // GetEncryptionType gives the mode. Opening it proves the password, and comparing the content
    // proves the machine.
    auto verifier = Decrypt(cfg.EncryptionType, dec_key);
    Error e;
    if (!verifier)
      e = verifier.error();
    else if (*verifier != machine_id_)
      e = NewError("machine configuration has changed");
    if (e) {
      logger::Errorf("Error setting new encryption type: %s", e);
      return e;
    }
  }

  // Every new text is computed before any is stored: all or nothing.
  std::vector<std::pair<std::string, std::string>> secrets;
  Error failed;
  for (const auto& [key, c] : cfg.Connections) {
    auto sealed = Reencrypt(c.Secret, dec_key, enc_key);
    if (!sealed) {
      failed = sealed.error();
      break;
    }
    secrets.emplace_back(key, std::move(*sealed));
  }
  // The tokens are sealed in a copy, so the configuration keeps its old ones if a later step
  // fails.
  sso::SSOTokens sealed_tokens = cfg.Sso->Snapshot();
  for (std::string* token : {&sealed_tokens.AccessToken, &sealed_tokens.RefreshToken}) {
    if (failed) break;
    auto sealed = Reencrypt(*token, dec_key, enc_key);
    if (!sealed)
      failed = sealed.error();
    else
      *token = std::move(*sealed);
  }
  if (failed) {
    logger::Errorf("Error updating secrets: %s", failed);
    return failed;
  }

  // Stays empty on the way to machine mode, as does the hash; storing both empty is what switches
  // the mode back.
  std::string verifier;
  if (req.Type == kInput) {
    auto sealed = Encrypt(machine_id_, enc_key);
    if (!sealed) {
      logger::Errorf("Error setting new encryption type: %s", sealed.error());
      return sealed.error();
    }
    verifier = std::move(*sealed);
  }
  std::string hash;
  if (!new_password.empty()) {
    logger::Debug("Saving password hash");
    // Hashing can fail, so it too comes before the first change to the configuration.
    auto h = HashPassword(new_password);
    if (!h) {
      logger::Errorf("Error setting new encryption type: %s", h.error());
      return h.error();
    }
    hash = std::move(*h);
  }

  // at() finds each key, because ConnectionsMu has been held for writing since the keys were
  // collected.
  for (auto& [key, sealed] : secrets) cfg.Connections.at(key).Secret = std::move(sealed);
  cfg.Sso->Replace(sealed_tokens);
  cfg.SetEncryptionFields(std::move(verifier), std::move(hash));
  SetPassword(new_password);

  if (Error e = cfg.SaveConfig()) {
    logger::Errorf("Failed to save configuration after updating password: %s", e);
    return e;
  }
  logger::Debugf("enc type updated: %v", cfg.GetEncryptionType());
  return {};
}

void Secrets::ClearUserPassword() {
  std::lock_guard operation(operation_mu_);
  const std::string mode = EnvConfig->GetEncryptionType();
  // Straight to standard output, which the log file has replaced: no time stamp, no level.
  const std::string line = "ClearUserPassword " + mode + "\n";
  // write may take only part of the text, so the loop goes on from where it stopped; an error or a
  // zero result ends it silently.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (mode == kInput) SetPassword("");
}

Error Secrets::ResetUserPassword() {
  std::lock_guard operation(operation_mu_);
  // A refresh in flight would otherwise store tokens after the reset, sealed under the old key.
  auto tokens = sso::LockAccountTokens();
  // The mode goes back to machine before the password is emptied. The other way round, a
  // CheckEncryption in between could see input mode without a password and report it missing.
  EnvConfig->ResetConfig();
  SetPassword("");
  return {};
}

}  // namespace tv::secrets
