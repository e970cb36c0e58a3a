/*
 * Runs General and the two SSO handlers against an in-memory configuration, an in-memory secrets
 * holder and a fake account server. Calls enter through Auth, Profile or a handler; the fakes keep
 * copies of what was saved, and the server keeps the requests it received. The tests compare those
 * records with the returned error or reply. Order is proved by the shared event list, because the
 * VPN stop, the cloud reset and the save append to the same one.
 */
#include "daemon/general/general.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "daemon/general/sso_handlers.h"
#include "daemon/secrets/crypto.h"
#include "daemon/sso/fake_account_fixture.h"

namespace tv::general {
namespace {

using namespace std::chrono_literals;
using sso::testing::FakeAccountServer;
using sso::testing::kProfilePath;

const std::string kMachineId = "9b2e4c6a8d0f1e3c5a7b9d1f3e5c7a9b2d4f6e8a0c2e4a6c8e0b2d4f6a8c0e2b";

// Records what the configuration went through; every step checks that ConnectionsMu is held.
struct FakeConfig : ConfigStore {
  sso::SSOTokens& Tokens() override { return tokens; }
  std::shared_mutex& ConnectionsMu() override { return mu; }
  void AwsResetAllLocked() override {
    EXPECT_FALSE(mu.try_lock_shared()) << "ConnectionsMu held for writing";
    events->push_back("aws reset");
  }
  Error SaveConfig() override {
    EXPECT_FALSE(mu.try_lock()) << "ConnectionsMu held";
    events->push_back("save");
    // Keeps one copy per save, taken while the caller still holds the lock, so a test can see what
    // was saved even after the live record changes.
    saved.push_back(tokens.Snapshot());
    return save_error;
  }
  sso::SSOTokens tokens;
  std::shared_mutex mu;
  std::vector<std::string>* events = nullptr;
  std::vector<sso::SSOTokens> saved;
  Error save_error;
};

struct FakeSecrets : SecretsHolder {
  Error CheckEncryption() override {
    if (input_mode && password.empty()) return NewError("secretMissingPassword");
    return {};
  }
  Result<std::string> EncryptionKey() override {
    if (Error e = CheckEncryption()) return e;
    // Without a password the key text is kMachineId alone; with the password "pw" it is "pw"
    // followed by kMachineId. The tests build the same text to open stored tokens.
    return password + kMachineId;
  }
  bool input_mode = false;
  std::string password;
};

// Stands in for the VPN manager. The event is recorded only after the delay, so a sign-out that
// did not wait would put "aws reset" ahead of it.
struct FakeWayspan {
  void StopWayspan() {
    std::this_thread::sleep_for(20ms);  // the caller waits for the stop to finish
    events->push_back("wayspan stopped");
  }
  std::vector<std::string>* events = nullptr;
};

sso::SSOTokens Tokens(std::string access, std::string refresh, int64_t expires_in) {
  sso::SSOTokens t;
  t.AccessToken = std::move(access);
  t.RefreshToken = std::move(refresh);
  t.ExpiresIn = expires_in;
  return t;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             SystemClock().Now().time_since_epoch())
      .count();
}

// One account server serves the whole suite, while the configuration, the secrets and General are
// new for each test. General shares ownership of the same two fakes, so a change a test makes to
// `secrets` or `config` takes effect at its next call.
class GeneralTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FakeAccountServer("acc", "ref"); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override {
    ASSERT_TRUE(server->ok());
    server->UseInEnvironment();
    // The server outlives the single test, so requests left by an earlier one are dropped before
    // any are counted.
    server->ClearRequests();
    config.events = &events;
  }
  std::vector<std::string> events;
  std::shared_ptr<FakeConfig> config_ptr = std::make_shared<FakeConfig>();
  std::shared_ptr<FakeSecrets> secrets_ptr = std::make_shared<FakeSecrets>();
  FakeConfig& config = *config_ptr;
  FakeSecrets& secrets = *secrets_ptr;
  General general{config_ptr, secrets_ptr};
  static FakeAccountServer* server;
};
FakeAccountServer* GeneralTest::server = nullptr;

TEST_F(GeneralTest, SignInStoresSealedTokensSavesAndAnswersTheProfile) {
  sso::GeneralProfileResponse profile;
  ASSERT_FALSE(general.Auth(Tokens("acc", "ref", 3600), &profile));
  EXPECT_EQ(profile.Username, "lab-user");
  auto seen = server->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, kProfilePath);
  EXPECT_EQ(seen[0].authorization, "Bearer acc");
  ASSERT_EQ(config.saved.size(), 1u);
  const sso::SSOTokens& stored = config.saved[0];
  EXPECT_NE(stored.AccessToken, "acc");
  EXPECT_EQ(*secrets::Decrypt(stored.AccessToken, kMachineId), "acc");
  EXPECT_EQ(*secrets::Decrypt(stored.RefreshToken, kMachineId), "ref");
  // 3600 seconds become 3,600,000 ms on top of the current time; the tolerance of 10,000 ms covers
  // the time the sign-in itself takes.
  EXPECT_NEAR(stored.ExpiredTime, NowMs() + 3600 * 1000, 10000);
  EXPECT_NE(json::Encode(stored).find("\"accessToken\""), std::string::npos);

  // In "input" mode the password is part of the key.
  secrets.input_mode = true;
  secrets.password = "correct horse";
  ASSERT_FALSE(general.Auth(Tokens("acc", "ref", 3600), &profile));
  EXPECT_EQ(*secrets::Decrypt(config.tokens.Snapshot().AccessToken, "correct horse" + kMachineId),
            "acc");
}

TEST_F(GeneralTest, SignInFailuresAndWhatTheyLeave) {
  // A password-locked store: nothing stored, nothing sent, nothing saved.
  secrets.input_mode = true;
  sso::GeneralProfileResponse profile;
  Error e = general.Auth(Tokens("acc", "ref", 3600), &profile);
  EXPECT_EQ(e.Message(), "secretMissingPassword");
  // CheckEncryption fails before SignIn reaches the token record, the network or the save, which
  // these three checks confirm.
  EXPECT_FALSE(sso::IsSSOEnabled(config.tokens));
  EXPECT_TRUE(config.saved.empty());
  EXPECT_TRUE(server->Requests().empty());

  // A profile refused by the account service: its error, the tokens kept and saved.
  secrets.password = "pw";
  // SignIn stores the tokens before it asks for the profile and saves whatever the answer is, so a
  // refusal still leaves one save.
  e = general.Auth(Tokens("revoked", "ref", 3600), &profile);
  EXPECT_TRUE(e);
  EXPECT_EQ(profile, sso::GeneralProfileResponse());
  EXPECT_TRUE(sso::IsSSOEnabled(config.tokens));
  EXPECT_EQ(config.saved.size(), 1u);

  // A failed save is the answer when everything else went well, else the earlier error stays.
  config.save_error = NewError("disk full");
  EXPECT_EQ(general.Auth(Tokens("acc", "ref", 3600), &profile).Message(), "disk full");
  EXPECT_NE(general.Auth(Tokens("revoked", "ref", 3600), &profile).Message(), "disk full");
}

TEST_F(GeneralTest, SignOutStopsTheVpnFirstThenClearsAndSaves) {
  sso::GeneralProfileResponse profile;
  ASSERT_FALSE(general.Auth(Tokens("acc", "ref", 3600), &profile));
  auto wayspan = std::make_shared<FakeWayspan>();
  wayspan->events = &events;
  general.SetWayspan([wayspan] { wayspan->StopWayspan(); });
  events.clear();
  server->ClearRequests();

  profile.Username = "left as it was";
  ASSERT_FALSE(general.Auth(sso::SSOTokens(), &profile));
  EXPECT_EQ(events, (std::vector<std::string>{"wayspan stopped", "aws reset", "save"}));
  // The copy was taken inside SaveConfig, so empty fields here show that the tokens were reset
  // before the save, not after it.
  EXPECT_EQ(config.saved.back().AccessToken, "");
  EXPECT_EQ(config.saved.back().RefreshToken, "");
  EXPECT_EQ(config.saved.back().ExpiredTime, 0);
  EXPECT_EQ(profile.Username, "left as it was");
  EXPECT_TRUE(server->Requests().empty()) << "signing out sends nothing outside";

  // Signing out works without a password and reports only a failed save.
  secrets.input_mode = true;
  // SignOut calls CheckEncryption but ignores its result, so the missing password does not stop
  // it.
  EXPECT_FALSE(general.Auth(sso::SSOTokens(), &profile));
  config.save_error = NewError("disk full");
  EXPECT_EQ(general.Auth(sso::SSOTokens(), &profile).Message(), "disk full");
}

TEST_F(GeneralTest, ProfileAndTheSsoHandlers) {
  // Signed out: the empty profile, and nothing leaves the machine.
  Reply r = SsoUser(general);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(
      r.body,
      R"({"uuid":"","username":"","email":"","is_verified":false,"pictureETag":"","language":"",)"
      R"("time_zone":"","last_login":"","country_short":"","country":"","time_created":"","fields_missing":null})");
  EXPECT_TRUE(server->Requests().empty());

  r = SsoAuth(general, R"({"accessToken":"acc","refreshToken":"ref","expiresIn":3600})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("\"username\":\"lab-user\""), std::string::npos) << r.body;
  r = SsoUser(general);
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("\"username\":\"lab-user\""), std::string::npos);

  // The cases run in order on one General and build on each other's state: the sign-in above is
  // still in force, and `arrange` changes only what its own case needs.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<Reply()> call;
    const char* body;
  } cases[] = {
      {"sign-in body not JSON", [] {}, [&] { return SsoAuth(general, "acc\tref"); },
       R"({"error":"Cant parse body"})"},
      {"sign-in body of the wrong type", [] {},
       [&] { return SsoAuth(general, R"({"expiresIn":"soon"})"); },
       R"({"error":"Cant parse body"})"},
      {"profile while the password is missing",
       [&] {
         // The tokens are still stored, so Profile gets as far as asking for the key; that error
         // is passed on as it is instead of the general "ssoProfile".
         secrets.input_mode = true;
         secrets.password.clear();
       },
       [&] { return SsoUser(general); }, R"({"error":"secretMissingPassword"})"},
      {"profile refused by the account service",
       [&] {
         // Leaving input mode makes the key kMachineId again, the same key that seals the tokens
         // on the next line, so the failure comes from the account server and not from the key.
         secrets.input_mode = false;
         ASSERT_FALSE(sso::SaveSSOTokens(config.tokens, "revoked", "ref", 3600, 0, kMachineId));
       },
       [&] { return SsoUser(general); }, R"({"error":"ssoProfile"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Reply failed = c.call();
    EXPECT_EQ(failed.status, 400u);
    EXPECT_EQ(failed.content_type, "application/json");
    EXPECT_EQ(failed.body, c.body);
  }

  // An empty token record signs out.
  r = SsoAuth(general, "{}");
  EXPECT_EQ(r.status, 200u);
  EXPECT_FALSE(sso::IsSSOEnabled(config.tokens));
}

}  // namespace
}  // namespace tv::general
