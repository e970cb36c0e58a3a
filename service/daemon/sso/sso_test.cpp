/*
 * Runs the token and profile code against a fake account server on the loopback address, and
 * checks both the results and the requests the server received. One server serves the whole
 * SsoTest suite; before each test SetUp points the environment at it and empties its request log,
 * so counts start from zero. SignIn builds a record with a chosen remaining lifetime, which
 * decides whether GetAccessToken refreshes. The last test needs no server and drives IsExpired
 * with a fake clock.
 */
#include "daemon/sso/sso.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "daemon/sso/fake_account_fixture.h"

namespace tv::sso {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccountServer;
using testing::kProfilePath;
using testing::kRefreshPath;

// The server is started with these same two tokens, so a record made by SignIn with its defaults
// holds tokens the server knows.
constexpr char kAccess[] = "AXS-plain-token";
constexpr char kRefresh[] = "RFR-plain-token";
const std::string kKey = "3f1c9a7e5b2d48f0a6c4e8b1d7f3a5c9e2b6d4f8a1c3e5b7d9f2a4c6e8b0d1f3";

// Keeps every line the code under test logs, at every level.

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             SystemClock().Now().time_since_epoch())
      .count();
}

class SsoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FakeAccountServer(kAccess, kRefresh); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override {
    ASSERT_TRUE(server->ok());
    // Repeated for each test because some change these variables; the profile test, for one, ends
    // with the CA bundle still set to the wrong CA.
    server->UseInEnvironment();
    server->ClearRequests();
  }
  // A signed-in record whose access token expires `left` from now.
  static void SignIn(SSOTokens& t, Duration left, std::string access = kAccess,
                     std::string refresh = kRefresh) {
    // Saving always computes the expiry from the lifetime, here an hour, so the expiry wanted by
    // the test is written over it afterwards.
    ASSERT_FALSE(SaveSSOTokens(t, access, refresh, 3600, 0, kKey));
    SSOTokens s = t.Snapshot();
    s.ExpiredTime = NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    t.Replace(s);
  }
  static FakeAccountServer* server;
};
FakeAccountServer* SsoTest::server = nullptr;

// The cases lie on both sides of the 30 s margin: 60 s left sends nothing, while 20 s left
// refreshes although the token is still valid.
TEST_F(SsoTest, RefreshesOnlyWhenTheTokenExpiresWithinThirtySeconds) {
  struct Case {
    const char* name;
    Duration left;
    bool refreshed;
  } cases[] = {
      {"an hour left", 1h, false},      {"60 s left", 60s, false},        {"20 s left", 20s, true},
      {"expired 20 s ago", -20s, true}, {"expired 40 s ago", -40s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server, so without this the request count below would include those of
    // earlier cases.
    server->ClearRequests();
    SSOTokens t;
    SignIn(t, c.left);
    SSOTokens before = t.Snapshot();
    auto token = GetAccessToken(t, kKey);
    ASSERT_TRUE(token.ok()) << token.error().Message();
    auto seen = server->Requests();
    if (!c.refreshed) {
      EXPECT_EQ(*token, kAccess);
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(t.Snapshot().AccessToken, before.AccessToken);
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, kRefreshPath);
    EXPECT_EQ(seen[0].contentType, "text/plain");
    EXPECT_EQ(seen[0].body, kRefresh);
    EXPECT_EQ(token->rfind("acc-", 0), 0u) << "the refreshed token is returned";
    SSOTokens after = t.Snapshot();
    EXPECT_EQ(*secrets::Decrypt(after.AccessToken, kKey), *token);
    EXPECT_EQ(secrets::Decrypt(after.RefreshToken, kKey)->rfind("ref-", 0), 0u);
    // The 10 s tolerance covers the time between saving the tokens and reading the clock here.
    EXPECT_NEAR(after.ExpiredTime, NowMs() + 3600 * 1000, 10000);
  }

  // A record without an expiry counts as expired.
  server->ClearRequests();
  SSOTokens t;
  SignIn(t, 1h);
  SSOTokens s = t.Snapshot();
  s.ExpiredTime = 0;
  t.Replace(s);
  ASSERT_TRUE(GetAccessToken(t, kKey).ok());
  EXPECT_EQ(server->Count(kRefreshPath), 1u);
}

TEST_F(SsoTest, AFailedRefreshKeepsTheStoredTokens) {
  struct Case {
    const char* name;
    const char* refresh_token;
    std::string backend;
  } cases[] = {
      {"error status with a token record", "fail-status", ""},
      {"refused refresh token", "unknown-refresh", ""},
      {"backend unreachable", kRefresh, "https://127.0.0.1:1"},
  };
  // Each case makes the refresh fail in another way; the sealed texts and the expiry must then
  // equal the copy taken before the call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.backend.empty()) setenv("TIVORAN_SERVER", c.backend.c_str(), 1);
    SSOTokens t;
    // With 10 s left the token is inside the margin, so GetAccessToken has to attempt the refresh.
    SignIn(t, 10s, kAccess, c.refresh_token);
    SSOTokens before = t.Snapshot();
    auto token = GetAccessToken(t, kKey);
    EXPECT_FALSE(token.ok());
    SSOTokens after = t.Snapshot();
    EXPECT_EQ(after.AccessToken, before.AccessToken);
    EXPECT_EQ(after.RefreshToken, before.RefreshToken);
    EXPECT_EQ(after.ExpiredTime, before.ExpiredTime);
    // Undoes the unreachable backend address.
    server->UseInEnvironment();
  }
}

TEST_F(SsoTest, ProfileIsFetchedWithTheBearerTokenAndOnlyFromASuccessfulAnswer) {
  SSOTokens t;
  SignIn(t, 1h);
  GeneralProfileResponse profile;
  ASSERT_FALSE(SsoGetUserProfile(t, kKey, &profile));
  EXPECT_EQ(profile.Username, "lab-user");
  EXPECT_EQ(profile.First_name, "Lab");
  EXPECT_TRUE(profile.Is_verified);
  auto seen = server->Requests();
  // Exactly one request also shows that a token with an hour left was not refreshed on the way.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, kProfilePath);
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kAccess);
  EXPECT_EQ(seen[0].contentType, "application/json");

  // 401 with a JSON error body: an error and the empty profile, tokens untouched.
  SSOTokens stale;
  SignIn(stale, 1h, "revoked-token");
  SSOTokens before = stale.Snapshot();
  // `profile` still holds the first answer here, so the next check proves that a failure empties
  // it.
  EXPECT_TRUE(SsoGetUserProfile(stale, kKey, &profile));
  EXPECT_EQ(profile, GeneralProfileResponse());
  EXPECT_EQ(stale.Snapshot().AccessToken, before.AccessToken);

  // A server whose certificate comes from another CA is refused before any request.
  server->ClearRequests();
  setenv("TIVORAN_CA_BUNDLE", server->OtherCaPath().c_str(), 1);
  EXPECT_TRUE(SsoGetUserProfile(t, kKey, &profile));
  EXPECT_EQ(profile, GeneralProfileResponse());
  EXPECT_TRUE(server->Requests().empty());
}

TEST_F(SsoTest, SavedTokensAreSealedAndExpireFromTheirLifetime) {
  SSOTokens t;
  SSOTokens seed;
  // A value unlike the 3600 passed below, so that an overwritten ExpiresIn would show.
  seed.ExpiresIn = 7;
  t.Replace(seed);
  ASSERT_FALSE(SaveSSOTokens(t, "acc", "ref", 3600, 12345, kKey));
  SSOTokens s = t.Snapshot();
  EXPECT_NE(s.AccessToken, "acc");
  EXPECT_NE(s.RefreshToken, "ref");
  EXPECT_EQ(*secrets::Decrypt(s.AccessToken, kKey), "acc");
  EXPECT_EQ(*secrets::Decrypt(s.RefreshToken, kKey), "ref");
  EXPECT_FALSE(secrets::Decrypt(s.AccessToken, std::string(64, '0')).ok())
      << "another key does not open them";
  EXPECT_NEAR(s.ExpiredTime, NowMs() + 3600 * 1000, 5000) << "the given expiry time is not used";
  EXPECT_EQ(s.ExpiresIn, 7) << "the stored lifetime stays as it was";
  EXPECT_TRUE(IsSSOEnabled(t));
  t.ResetSSOTokens();
  EXPECT_FALSE(IsSSOEnabled(t));

  // An absurd lifetime from outside saturates instead of overflowing.
  ASSERT_FALSE(SaveSSOTokens(t, "acc", "ref", INT64_MAX / 10, 0, kKey));
  EXPECT_EQ(t.Snapshot().ExpiredTime, INT64_MAX);
}

// Eight threads start with an expired token. The first to get the lock refreshes; the others must
// wait and then return the token it stored.
TEST_F(SsoTest, ConcurrentCallersShareOneRefresh) {
  SSOTokens t;
  SignIn(t, -1h);
  std::vector<std::thread> threads;
  std::vector<std::string> tokens(8);
  for (size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] {
      auto r = GetAccessToken(t, kKey);
      // Each thread writes only its own slot. A failed call leaves an empty string, which the
      // equality check or the final prefix check catches.
      if (r.ok()) tokens[i] = *r;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(server->Count(kRefreshPath), 1u);
  for (const auto& tok : tokens) EXPECT_EQ(tok, tokens[0]);
  EXPECT_EQ(tokens[0].rfind("acc-", 0), 0u);
}

TEST_F(SsoTest, NoTokenReachesTheLog) {
  auto capture = std::make_shared<logger::CaptureLogger>();
  // Kept so that the earlier logger can be put back before the checks run.
  auto previous = logger::Active();
  logger::SetActive(capture);
  SSOTokens t;
  SignIn(t, -1h);
  // The sealed text from before the refresh, which is searched for in the log along with the plain
  // tokens.
  std::string sealed = t.Snapshot().AccessToken;
  GeneralProfileResponse profile;
  EXPECT_FALSE(SsoGetUserProfile(t, kKey, &profile));
  SSOTokens bad;
  SignIn(bad, -1h, kAccess, "fail-status");
  EXPECT_FALSE(GetAccessToken(bad, kKey).ok());
  logger::SetActive(previous);
  std::string text = capture->All();
  // Proves that the capture received the refresh's log line; an empty log would pass the search
  // below without showing anything.
  EXPECT_NE(text.find("SSO refresh token request"), std::string::npos) << text;
  for (std::string secret : {std::string(kAccess), std::string(kRefresh), std::string("acc-"),
                             std::string("ref-"), sealed, kKey})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// At exactly the expiry time a token is still valid, and 1 ms later it is not.
TEST(SsoExpiry, IsExpiredHonoursTheMarginStrictly) {
  FakeClock clock;
  int64_t t =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
  EXPECT_FALSE(IsExpired(t, 0s, clock));
  clock.Advance(1ms);
  EXPECT_TRUE(IsExpired(t, 0s, clock));
  EXPECT_FALSE(IsExpired(t, 30s, clock));
  // The clock stands at t + 1 ms. Here the deadline is t + 20 s - 30 s, already past; on the next
  // line it is t + 30 s, still ahead.
  EXPECT_TRUE(IsExpired(t + 20000, -30s, clock)) << "within the refresh margin";
  EXPECT_FALSE(IsExpired(t + 60000, -30s, clock));
}

}  // namespace
}  // namespace tv::sso
