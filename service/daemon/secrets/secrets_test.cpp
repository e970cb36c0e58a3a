#include "daemon/secrets/secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon/general/service_ports.h"
#include "daemon/logger/capture.h"
#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "daemon/sso/fake_account_fixture.h"
#include "daemon/sso/sso.h"
#include "kit/testing/temp_dir.h"
#include "platform/machineid/machine_id.h"

namespace tv::secrets {
namespace {

namespace fs = std::filesystem;

using logger::CaptureLogger;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kGuid = "3d1219c7c4c5404aaa1f6d2a48adfda4";
constexpr const char* kPw1 = "Pass-One-7f3";
constexpr const char* kPw2 = "Pass-Two-with-more-than-16-bytes";
constexpr const char* kConsoleSecret = "console-secret-0b1c";
constexpr const char* kAccess = "access-token-9d2e";
constexpr const char* kRefresh = "refresh-token-4a5f";

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "service.json";
    log_ = std::make_shared<CaptureLogger>();
    logger::SetActive(log_);
    Restart();
  }
  void TearDown() override { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }

  // A new process: a fresh holder over the configuration read from the file.
  void Restart() {
    auto cfg = std::make_shared<config::Config>();
    cfg->SavePath = path_.string();
    (void)cfg->LoadConfig();
    secrets_ =
        std::make_unique<Secrets>(cfg, [] { return Result<std::string>(std::string(kGuid)); });
    ASSERT_FALSE(secrets_->LoadSecrets());
  }
  config::Config& Cfg() { return *secrets_->EnvConfig; }
  std::string MachineId() { return secrets_->MachineId(); }

  // Machine mode with one stored console secret and signed-in tokens.
  void StoreSecretsInMachineMode() {
    config::Connection c;
    c.Console.InvitationSecret = "inv-1";
    ASSERT_FALSE(c.SetSecret(kConsoleSecret, MachineId()));
    Cfg().Connections["inv-1"] = c;
    config::Connection empty;  // a connection without a secret stays without one
    empty.Console.InvitationSecret = "inv-2";
    Cfg().Connections["inv-2"] = empty;
    sso::SSOTokens t;
    t.AccessToken = *Encrypt(kAccess, MachineId());
    t.RefreshToken = *Encrypt(kRefresh, MachineId());
    t.ExpiredTime = 42;
    Cfg().Sso->Replace(t);
    ASSERT_FALSE(Cfg().SaveConfig());
  }

  // What the file holds decrypts with `password` + the machine-bound id, and with nothing else
  // that `wrong` names.
  void ExpectStoredUnder(const std::string& password, const std::string& wrong) {
    config::Config disk;
    disk.SavePath = path_.string();
    ASSERT_FALSE(disk.LoadConfig());
    const std::string key = password + MachineId();
    EXPECT_EQ(disk.GetEncryptionType(), password.empty() ? "machine" : "input");
    ASSERT_EQ(disk.Connections.size(), 2u);
    EXPECT_EQ(*disk.Connections.at("inv-1").GetSecret(key), kConsoleSecret);
    EXPECT_EQ(disk.Connections.at("inv-2").Secret, "");
    auto t = disk.Sso->Snapshot();
    EXPECT_EQ(*Decrypt(t.AccessToken, key), kAccess);
    EXPECT_EQ(*Decrypt(t.RefreshToken, key), kRefresh);
    EXPECT_EQ(t.ExpiredTime, 42);
    if (password.empty()) {
      EXPECT_EQ(disk.PasswordHash, "");
    } else {
      EXPECT_EQ(*Decrypt(disk.EncryptionType, key), MachineId());
      EXPECT_TRUE(ComparePasswordWithHash(password, disk.PasswordHash));
    }
    if (!wrong.empty()) {
      EXPECT_FALSE(disk.Connections.at("inv-1").GetSecret(wrong + MachineId()).ok());
    }
  }

  EncryptionRequest Req(std::string type, std::string current, std::string next) {
    EncryptionRequest r;
    r.Type = std::move(type);
    r.PasswordCurrent = std::move(current);
    r.PasswordNew = std::move(next);
    return r;
  }

  testkit::TempDir tmp_{"tv-secrets"};
  fs::path dir_ = tmp_.path();
  fs::path path_;
  std::unique_ptr<Secrets> secrets_;
  std::shared_ptr<CaptureLogger> log_;
};

TEST_F(SecretsTest, MachineIdFromTheGuidFile) {
  const auto file = dir_ / "machine-id";
  std::ofstream(file) << kGuid << "\n";
  Secrets s(std::make_shared<config::Config>(),
            [&] { return platform::ReadMachineGuidFrom(file.string()); });
  ASSERT_FALSE(s.LoadSecrets());
  EXPECT_EQ(s.MachineId(), HmacSha256Hex(kGuid, "tivoran-desktop/stored-secrets"));
  EXPECT_EQ(s.MachineId(), MachineId());

  for (std::string bad : {"", " \n"}) {
    std::ofstream(file, std::ios::trunc) << bad;
    EXPECT_TRUE(s.LoadSecrets());
  }
  Secrets missing(std::make_shared<config::Config>(),
                  [&] { return platform::ReadMachineGuidFrom((dir_ / "absent").string()); });
  EXPECT_TRUE(missing.LoadSecrets());
  EXPECT_EXIT(LoadSecretsOrDie(missing), ::testing::ExitedWithCode(2),
              "Couldn't get machine id: open ");
}

// The password life cycle as the pages drive it, across restarts: stored secrets and tokens
// stay readable under the key that the verifier proves after every step that keeps them.
TEST_F(SecretsTest, PasswordScenario) {
  StoreSecretsInMachineMode();
  EXPECT_FALSE(secrets_->CheckEncryption());
  EXPECT_EQ(*secrets_->EncryptionKey(), MachineId());

  // Machine mode refuses what makes no sense there; nothing changes.
  const std::string machine_file = ReadFile(path_);
  struct Refusal {
    EncryptionRequest req;
    const char* error;
  };
  for (const auto& r : {Refusal{Req("machine", "", ""), "already no password encryption enabled"},
                        Refusal{Req("input", "", ""), "no password provided"}}) {
    Error e = secrets_->Encryption(r.req);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), r.error);
  }
  EXPECT_EQ(ReadFile(path_), machine_file);

  // Create a password.
  ASSERT_FALSE(secrets_->Encryption(Req("input", "", kPw1)));
  EXPECT_EQ(Cfg().GetEncryptionType(), "input");
  EXPECT_EQ(*secrets_->EncryptionKey(), std::string(kPw1) + MachineId());
  ExpectStoredUnder(kPw1, "");

  // Restart: locked until the password is given.
  Restart();
  Error locked = secrets_->CheckEncryption();
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked.Is(ErrSecretMissingPassword()));
  EXPECT_EQ(locked.Message(), "secretMissingPassword");
  EXPECT_FALSE(secrets_->EncryptionKey().ok());

  // A wrong password, and requests that input mode refuses, change nothing.
  const std::string locked_file = ReadFile(path_);
  EXPECT_TRUE(secrets_->Encryption(Req("input", "wrong-password", "")));
  EXPECT_TRUE(secrets_->CheckEncryption());
  for (const auto& r :
       {Refusal{Req("input", "", kPw2), "no current password provided"},
        Refusal{Req("machine", kPw1, kPw2), "password provided for no password encryption"}}) {
    Error e = secrets_->Encryption(r.req);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), r.error);
  }
  EXPECT_EQ(ReadFile(path_), locked_file);

  // Unlock.
  ASSERT_FALSE(secrets_->Encryption(Req("input", kPw1, "")));
  EXPECT_FALSE(secrets_->CheckEncryption());
  ExpectStoredUnder(kPw1, "");

  // Change, then a change with the old password fails and changes nothing.
  ASSERT_FALSE(secrets_->Encryption(Req("input", kPw1, kPw2)));
  ExpectStoredUnder(kPw2, kPw1);
  const std::string changed_file = ReadFile(path_);
  EXPECT_TRUE(secrets_->Encryption(Req("input", kPw1, "Pass-Three")));
  EXPECT_EQ(ReadFile(path_), changed_file);
  EXPECT_EQ(*secrets_->EncryptionKey(), std::string(kPw2) + MachineId());

  // Clear forgets the password in memory only.
  secrets_->ClearUserPassword();
  EXPECT_TRUE(secrets_->CheckEncryption());
  EXPECT_EQ(ReadFile(path_), changed_file);
  ASSERT_FALSE(secrets_->Encryption(Req("input", kPw2, "")));

  // Remove the password.
  ASSERT_FALSE(secrets_->Encryption(Req("machine", kPw2, "")));
  EXPECT_EQ(Cfg().GetEncryptionType(), "machine");
  EXPECT_EQ(*secrets_->EncryptionKey(), MachineId());
  ExpectStoredUnder("", kPw2);
  Restart();
  EXPECT_FALSE(secrets_->CheckEncryption());

  // Reset: back to machine mode with everything that hung on the secrets removed.
  ASSERT_FALSE(secrets_->Encryption(Req("input", "", kPw1)));
  Restart();
  ASSERT_FALSE(secrets_->ResetUserPassword());
  EXPECT_FALSE(secrets_->CheckEncryption());
  config::Config disk;
  disk.SavePath = path_.string();
  ASSERT_FALSE(disk.LoadConfig());
  EXPECT_EQ(disk.GetEncryptionType(), "machine");
  EXPECT_EQ(disk.PasswordHash, "");
  EXPECT_TRUE(disk.Connections.empty());
  EXPECT_EQ(disk.Sso->Snapshot().AccessToken, "");

  // No password or secret ever reached the log.
  const std::string all = log_->All();
  for (const char* secret : {kPw1, kPw2, kConsoleSecret, kAccess, kRefresh})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// One damaged stored secret fails the whole operation; no other secret is touched.
TEST_F(SecretsTest, ReencryptionIsAllOrNothing) {
  StoreSecretsInMachineMode();
  config::Connection bad;
  bad.Console.InvitationSecret = "inv-3";
  bad.Secret = *Encrypt("x", std::string(64, 'z'));  // under some other key
  Cfg().Connections["inv-3"] = bad;
  ASSERT_FALSE(Cfg().SaveConfig());
  const std::string before = ReadFile(path_);
  const std::string secret_before = Cfg().Connections.at("inv-1").Secret;

  Error e = secrets_->Encryption(Req("input", "", kPw1));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "invalid password");
  EXPECT_NE(log_->All().find("Error updating secrets: invalid password"), std::string::npos);
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(Cfg().Connections.at("inv-1").Secret, secret_before);
  EXPECT_EQ(Cfg().GetEncryptionType(), "machine");
  EXPECT_FALSE(secrets_->CheckEncryption());
}

// A verifier that does not open to this machine's id: the file came from another machine.
TEST_F(SecretsTest, VerifierOfAnotherMachineIsRefused) {
  StoreSecretsInMachineMode();
  ASSERT_FALSE(secrets_->Encryption(Req("input", "", kPw1)));
  Cfg().SetEncryptionFields(*Encrypt("another machine id", std::string(kPw1) + MachineId()),
                            Cfg().PasswordHash);
  Error e = secrets_->Encryption(Req("input", kPw1, kPw2));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "machine configuration has changed");
}

TEST_F(SecretsTest, ClearUserPasswordWritesItsLineToStandardOutput) {
  ASSERT_FALSE(secrets_->Encryption(Req("input", "", kPw1)));
  ::testing::internal::CaptureStdout();
  secrets_->ClearUserPassword();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ClearUserPassword input\n");
  EXPECT_TRUE(secrets_->CheckEncryption());
}

// Mode checks and key reads run beside password changes and VPN-side writers.
TEST_F(SecretsTest, ConcurrentUse) {
  StoreSecretsInMachineMode();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        auto key = secrets_->EncryptionKey();
        if (key.ok()) {
          EXPECT_GE(key->size(), 64u);
        }
        {
          std::shared_lock read(*Cfg().ConnectionsMu);
          (void)Cfg().SaveConfig();
        }
        // Readers take turns with the writer (the lock prefers readers).
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  ASSERT_FALSE(secrets_->Encryption(Req("input", "", kPw1)));
  secrets_->ClearUserPassword();
  ASSERT_FALSE(secrets_->Encryption(Req("input", kPw1, "")));
  ASSERT_FALSE(secrets_->Encryption(Req("machine", kPw1, "")));
  stop = true;
  for (auto& t : readers) t.join();
  ExpectStoredUnder("", "");
}

// Password changes re-encrypt the account tokens while token refreshes and sign-ins store new
// ones: whatever the interleaving, every refresh and sign-in works and the tokens stored at the
// end open with the key of the password in force.
TEST_F(SecretsTest, PasswordChangesNeverStrandTheAccountTokens) {
  sso::testing::FakeAccountServer server(kAccess, kRefresh);
  ASSERT_TRUE(server.ok());
  server.UseInEnvironment();
  StoreSecretsInMachineMode();
  auto general = general::NewGeneral(secrets_->EnvConfig,
                                     std::shared_ptr<Secrets>(secrets_.get(), [](Secrets*) {}));
  sso::KeySource key([&] { return secrets_->EncryptionKey(); });
  std::atomic<bool> stop{false};
  std::atomic<int> refreshes{0}, sign_ins{0};

  std::thread refresher([&] {
    while (!stop) {
      {
        auto lock = sso::LockAccountTokens();
        sso::SSOTokens t = Cfg().Sso->Snapshot();
        t.ExpiredTime = 0;  // due: the next access refreshes
        Cfg().Sso->Replace(t);
      }
      auto token = sso::GetAccessToken(*Cfg().Sso, key);
      if (!token && token.error().Is(ErrSecretMissingPassword())) continue;
      EXPECT_TRUE(token.ok()) << token.error().Message();
      ++refreshes;
    }
  });
  std::thread signer([&] {
    while (!stop) {
      sso::SSOTokens plain;
      plain.AccessToken = kAccess;
      plain.RefreshToken = kRefresh;
      plain.ExpiresIn = 3600;
      sso::GeneralProfileResponse profile;
      Error e = general->Auth(plain, &profile);
      if (e.Is(ErrSecretMissingPassword())) continue;
      EXPECT_FALSE(e) << e.Message();
      ++sign_ins;
    }
  });
  const std::string passwords[] = {kPw1, kPw2};
  std::string current;
  for (int i = 0; i < 10; ++i) {
    const std::string& next = passwords[i % 2];
    ASSERT_FALSE(secrets_->Encryption(Req("input", current, next)));
    current = next;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  refresher.join();
  signer.join();
  EXPECT_GT(refreshes.load(), 0);
  EXPECT_GT(sign_ins.load(), 0);

  const std::string final_key = current + MachineId();
  sso::SSOTokens t = Cfg().Sso->Snapshot();
  EXPECT_TRUE(Decrypt(t.AccessToken, final_key).ok()) << "the access token opens";
  EXPECT_TRUE(Decrypt(t.RefreshToken, final_key).ok()) << "the refresh token opens";
  EXPECT_TRUE(sso::GetAccessToken(*Cfg().Sso, final_key).ok());
}

}  // namespace
}  // namespace tv::secrets
