/*
 * Checks how the account's devices become stored console connections, against a fake cloud run as
 * a local process. Device2Console is tested on plain values; the remaining tests share the
 * AccountTest fixture, which points the settings at the fake and gives each test a fresh Config,
 * Secrets and capturing log. A typical test signs in with a token, tells the fake how to answer,
 * calls one of the account functions, then compares the result, the cache, the saved file and the
 * requests the fake recorded. The fake outlives a single test, so it has to be reset before
 * requests are counted.
 */
#include "daemon/wayspan/account.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemon/logger/capture.h"
#include "daemon/sso/sso.h"
#include "daemon/wayspan/cloud_fixture.h"
#include "kit/testing/temp_dir.h"

namespace tv::wayspan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;

constexpr const char* kGuid = "0ddba11c4c5404aaa1f6d2a48adfda40";

// Sets just the fields that decide the console's state and VPN support; the rest keep their
// defaults, so a case cannot pass because of some other value.
aws::AWSDevice Device(const std::string& id, const std::string& state, bool feature,
                      std::vector<aws::AWSController> controllers) {
  aws::AWSDevice d;
  d.Shadow.DeviceId = id;
  d.Shadow.State.Reported.State = state;
  d.Shadow.State.Reported.Features.Wayspan = feature;
  d.Shadow.State.Reported.Controllers = std::move(controllers);
  return d;
}

// The cases pin the order of the decision. The first controller named "network" settles it: not
// installed gives unsupported, installed but not running gives disabled. With no such controller
// the device's own feature flag decides, as in the last case, where an empty controller list and a
// true flag give supported.
TEST(Device2Console, StateAndVpnSupport) {
  // In these initializers the first flag is "installed" and the second "running". The "protect"
  // controller has both on, so the two "disabled" cases show that a working controller of another
  // name is passed over, whichever comes first.
  const aws::AWSController other{"protect", true, true, true};
  const aws::AWSController stopped{"network", true, false, true};
  const aws::AWSController missing{"network", false, true, true};
  struct Case {
    const char* name;
    aws::AWSDevice device;
    std::string state, wayspan;
  } cases[] = {
      {"network controller second, not running", Device("a", "connected", true, {other, stopped}),
       "console.state.connected", "console.wayspan.disabled"},
      {"network controller first, not running", Device("a", "connected", true, {stopped, other}),
       "console.state.connected", "console.wayspan.disabled"},
      {"no flag, no network controller", Device("a", "disconnected", false, {other}),
       "console.state.disconnected", "console.wayspan.unsupported"},
      {"network controller not installed", Device("a", "connected", true, {missing}),
       "console.state.connected", "console.wayspan.unsupported"},
      {"only the first network controller counts",
       Device("a", "connected", true, {aws::AWSController{"network", true, true, true}, stopped}),
       "console.state.connected", "console.wayspan.supported"},
      {"another state", Device("a", "updating", true, {}), "console.state.unknown",
       "console.wayspan.supported"},
  };
  // The checks do not stop the loop, so the case name in the message is what tells a failing row
  // from the others.
  for (const auto& c : cases) {
    config::Console k = Device2Console(c.device);
    EXPECT_EQ(k.State, c.state) << c.name;
    EXPECT_EQ(k.Wayspan, c.wayspan) << c.name;
    EXPECT_EQ(k.Source, "console.source.sso") << c.name;
  }
  // The second half starts from JSON, so it covers the decoding names as well as the mapping.
  aws::AWSDevice d;
  ASSERT_FALSE(json::Decode(
      R"({"shadow":{"state":{"reported":{"name":"Home","ip":"198.19.0.40","hardware":{"shortname":"LCX"},)"
      R"("location":{"lat":46.05,"long":14.51,"text":"Lab"}}},"deviceId":"D1"},)"
      R"("registrationTimestamp":1700000000123,"owner":true})",
      d));
  config::Console k = Device2Console(d);
  // An account console has no invitation, so its device id takes that field. The same id is its
  // key among the stored connections.
  EXPECT_EQ(k.InvitationSecret, "D1");
  EXPECT_EQ(k.Name, "Home");
  EXPECT_EQ(k.Ip, "198.19.0.40");
  EXPECT_EQ(k.Model, "LCX");
  EXPECT_EQ(k.CreatedAt, 1700000000123);
  EXPECT_TRUE(k.Owner);
  // The latitude is compared as text: the digits that came in are kept, with no rounding through a
  // floating-point number.
  EXPECT_EQ(k.Location.Lat.text, "46.05");
  EXPECT_EQ(k.Location.Text, "Lab");
}

class AccountTest : public ::testing::Test {
 protected:
  // One fake serves the whole suite, so its process is started once. TearDownTestSuite must delete
  // it, because the destructor is what stops the process.
  static void SetUpTestSuite() {
    cloud = new FakeCloud({"acc"});
    ASSERT_TRUE(cloud->ok());
  }
  static void TearDownTestSuite() { delete cloud; }
  void SetUp() override {
    // The settings have to name the fake before any account function runs. Reset then drops the
    // requests recorded by the previous test, so that Count starts from zero.
    cloud->UseInEnvironment();
    cloud->Reset();
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
    conf_ = std::make_shared<config::Config>();
    conf_->SavePath = (dir_ / "service.json").string();
    secrets_ = std::make_unique<secrets::Secrets>(
        conf_, [] { return Result<std::string>(std::string(kGuid)); });
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here and below means
    // "succeeded".
    ASSERT_FALSE(secrets_->LoadSecrets());
  }
  // Doubles as a leak check for the fixture's tests: neither the bearer token nor the credentials
  // cached at the end may appear in the log. The test for an empty key is needed because find("")
  // returns 0, not npos, and would fail each test that fetched no credentials.
  void TearDown() override {
    std::string all = log_->All();
    EXPECT_EQ(all.find("Bearer acc"), std::string::npos);
    if (!conf_->AWS.Creds.SecretKey.empty()) {
      EXPECT_EQ(all.find(conf_->AWS.Creds.SecretKey), std::string::npos);
      EXPECT_EQ(all.find(conf_->AWS.Creds.SessionToken), std::string::npos);
    }
    logger::SetActive(std::make_shared<logger::StdOutLogger>(7));
  }
  // The token picks the outcome: the fake was started knowing "acc", so another text, such as
  // "unknown-token", gets a 401 from /create-credentials.
  void SignIn(const std::string& access = "acc") {
    ASSERT_FALSE(sso::SaveSSOTokens(*conf_->Sso, access, "ref", 3600, 0, secrets_->MachineId()));
  }
  // Compares the path without its query, so "/devices" also counts
  // "/devices?type=vcore&withUserData=true". The fake's own control calls are not among the
  // recorded requests.
  size_t Count(const std::string& path) {
    size_t n = 0;
    for (const auto& r : cloud->Requests()) n += r.path == path;
    return n;
  }
  std::string FileText() {
    std::ifstream in(conf_->SavePath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The time 42 and the "old " name are marks: after a merge they show which parts of a record
  // were kept and which were replaced.
  static config::Connection Stored(const std::string& key, std::string_view source) {
    config::Connection c;
    c.State = "connection.state.established";
    c.StateChangedAt = 42;
    c.Console.InvitationSecret = key;
    c.Console.Name = "old " + key;
    c.Console.Source = std::string(source);
    return c;
  }

  static FakeCloud* cloud;
  std::shared_ptr<logger::CaptureLogger> log_;
  // Must stay declared above dir_, whose initializer reads it; members are initialized in the
  // order of declaration.
  testkit::TempDir tmp_{"tv-account"};
  fs::path dir_ = tmp_.path();
  std::shared_ptr<config::Config> conf_;
  std::unique_ptr<secrets::Secrets> secrets_;
};
FakeCloud* AccountTest::cloud = nullptr;

// The limit is the expiration plus kCredentialsGrace, 30 s. At 10 s past the expiry the cached set
// is returned and the count stays 1; at 31 s a second request is made and the key id changes.
TEST_F(AccountTest, CredentialsAreReusedUntilThirtySecondsPastTheirExpiry) {
  SignIn();
  aws::AWSCredentials creds;
  ASSERT_FALSE(AwsGetCredentials(*conf_, *secrets_, &creds));
  EXPECT_EQ(Count("/create-credentials"), 1u);
  EXPECT_EQ(creds, conf_->AWS.Creds);
  EXPECT_EQ(creds.IdentityId, "lab-east-1:lab-identity-1");
  auto seen = cloud->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers.Find("authorization")->Text(), "Bearer acc");
  EXPECT_EQ(seen[0].headers.Find("content-type")->Text(), "application/json");

  // The clock is frozen at the present, so the distance to the expiration is exact however slowly
  // the test runs. Expirations are Unix milliseconds: 10'000 is 10 s.
  FakeClock clock(SystemClock().Now());
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
  conf_->AWS.Creds.Expiration = now - 10'000;
  aws::AWSCredentials again;
  ASSERT_FALSE(AwsGetCredentials(*conf_, *secrets_, &again, clock));
  EXPECT_EQ(Count("/create-credentials"), 1u) << "10 s past the expiry they are reused";
  EXPECT_EQ(again.AccessKeyId, creds.AccessKeyId);

  conf_->AWS.Creds.Expiration = now - 31'000;
  ASSERT_FALSE(AwsGetCredentials(*conf_, *secrets_, &again, clock));
  EXPECT_EQ(Count("/create-credentials"), 2u) << "31 s past the expiry new ones are asked for";
  EXPECT_NE(again.AccessKeyId, creds.AccessKeyId);
  // Never in the file.
  ASSERT_FALSE(conf_->SaveConfig());
  EXPECT_EQ(FileText().find(again.SecretKey), std::string::npos);
}

// The cached set has to be past the grace period. Otherwise it would be returned without a request
// and the 401 would never be met.
TEST_F(AccountTest, RefusedCredentialsKeepTheCache) {
  SignIn("unknown-token");
  conf_->AWS.Creds.AccessKeyId = "ASIAOLD";
  conf_->AWS.Creds.Expiration = 1;  // long expired
  aws::AWSCredentials creds;
  Error e = AwsGetCredentials(*conf_, *secrets_, &creds);
  EXPECT_EQ(e.Message(), "cloud credentials: unexpected HTTP code 401 Unauthorized");
  EXPECT_EQ(conf_->AWS.Creds.AccessKeyId, "ASIAOLD");
}

// The stale set gets a 403 from the list, is dropped, one new set is fetched and the list is asked
// again: two /devices requests and one /create-credentials.
TEST_F(AccountTest, CredentialsTheCloudNoLongerKnowsAreReplacedOnce) {
  SignIn();
  ASSERT_TRUE(cloud->AddConsole("A", "secret-A", "", R"("reported":{"name":"Alpha"})"));
  // Cached and unexpired, but issued before the cloud restarted: it answers 403.
  const int64_t hour = std::chrono::duration_cast<std::chrono::milliseconds>(
                           (SystemClock().Now() + 1h).time_since_epoch())
                           .count();
  const aws::AWSCredentials forgotten{"lab-east-1:lab-identity-1",
                                      "ASIAFORGOTTEN",
                                      "old-secret",
                                      "old-session",
                                      hour,
                                      "lab-east-1"};
  conf_->AWS.Creds = forgotten;
  ASSERT_FALSE(AwsFillConsoles(*conf_, *secrets_)) << log_->All();
  EXPECT_EQ(conf_->Connections.at("A").Console.Name, "Alpha");
  EXPECT_EQ(Count("/create-credentials"), 1u);
  EXPECT_EQ(Count("/devices"), 2u);
  EXPECT_NE(conf_->AWS.Creds.AccessKeyId, "ASIAFORGOTTEN");

  // The answers that tell of rejected credentials get one new fetch; other refusals none.
  struct Case {
    std::string body;
    size_t fetches;
  } cases[] = {
      {R"({"message":"The security token included in the request is expired"})", 1},
      {R"({"__type":"UnrecognizedClientException"})", 1},
      {R"({"message":"Signature expired: the request time is 400 s away"})", 0},
      {R"({"message":"no"})", 0},
  };
  // The cases build on each other's cache. The set fetched in one case stays cached though the
  // repeated list is refused too; were it dropped, the next case would count one more fetch.
  // "Signature expired" speaks of the request's time, not of the credentials, so it must not cause
  // a fetch despite the similar wording.
  for (const auto& c : cases) {
    cloud->Reset();
    ASSERT_TRUE(cloud->Behave(R"({"path":"^/devices$","action":"status","status":403,"body":)" +
                              json::Encode(c.body) + R"(,"count":0})"));
    Error e = AwsFillConsoles(*conf_, *secrets_);
    EXPECT_NE(e.Message().find("403 Forbidden"), std::string::npos) << c.body;
    EXPECT_EQ(Count("/create-credentials"), c.fetches) << c.body;
    // One fetch means the list was asked twice, no fetch means once. A higher number would mean
    // that the retry repeats itself.
    EXPECT_EQ(Count("/devices"), c.fetches + 1) << c.body;
  }
}

// Four keys cover the merge: A is stored and listed, B is listed only, C is an account console no
// longer listed, D came by invitation. A, B and D remain, which makes 3; D survives because of its
// source, although the list does not name it.
TEST_F(AccountTest, MergeKeepsInvitationsRefreshesAndAddsAccountConsoles) {
  SignIn();
  ASSERT_TRUE(
      cloud->AddConsole("A", "secret-A", "", R"("reported":{"name":"Alpha","state":"connected"})"));
  ASSERT_TRUE(cloud->AddConsole("B", "secret-B", "",
                                R"("reported":{"name":"Beta","state":"disconnected"})"));
  conf_->Connections["A"] = Stored("A", config::kConsoleSourceSso);
  ASSERT_FALSE(conf_->Connections["A"].SetSecret("secret-A", secrets_->MachineId()));
  conf_->Connections["C"] = Stored("C", config::kConsoleSourceSso);
  conf_->Connections["D"] = Stored("D", config::kConsoleSourceInvitation);
  // Copied before the merge, since a record that was rebuilt or sealed anew could no longer match
  // it.
  const std::string sealedA = conf_->Connections["A"].Secret;

  ASSERT_FALSE(AwsFillConsoles(*conf_, *secrets_)) << log_->All();
  ASSERT_EQ(conf_->Connections.size(), 3u);
  EXPECT_FALSE(conf_->Connections.count("C"));
  const config::Connection& a = conf_->Connections["A"];
  EXPECT_EQ(a.Console.Name, "Alpha");
  EXPECT_EQ(a.Console.State, "console.state.connected");
  EXPECT_EQ(a.Secret, sealedA);
  EXPECT_EQ(a.State, "connection.state.established");
  EXPECT_EQ(a.StateChangedAt, 42);
  const config::Connection& b = conf_->Connections["B"];
  EXPECT_EQ(b.Console.Name, "Beta");
  EXPECT_EQ(b.Console.Source, "console.source.sso");
  EXPECT_EQ(b.State, "connection.state.void");
  EXPECT_GT(b.StateChangedAt, 0);
  EXPECT_EQ(conf_->Connections["D"].Console.Name, "old D");

  // Saved as it stands in memory.
  config::Config disk;
  // A second Config reads the same file and both are compared in marshalled form, so a merge that
  // changed memory without saving would show up here.
  disk.SavePath = conf_->SavePath;
  ASSERT_FALSE(disk.LoadConfig());
  EXPECT_EQ(disk.Marshal(), conf_->Marshal());

  // The device list was signed as the fake (botocore) checks it.
  auto seen = cloud->Requests();
  ASSERT_EQ(seen.back().target, "/devices?type=vcore&withUserData=true");
  EXPECT_EQ(seen.back().headers.Find("content-type")->Text(), "application/json");
}

// Failures at each stage, from the credentials to the decoding of the list, must leave memory and
// file alone. An empty list counts as a failure: merged as a valid answer, it would remove the
// account connection C.
TEST_F(AccountTest, AFailedListChangesNothing) {
  conf_->Connections["C"] = Stored("C", config::kConsoleSourceSso);
  conf_->Connections["D"] = Stored("D", config::kConsoleSourceInvitation);
  // Saved first so that there is a known file text to compare with.
  ASSERT_FALSE(conf_->SaveConfig());
  const std::string before = FileText();
  const auto connections = conf_->Connections;

  struct Case {
    const char* name;
    std::string access;
    std::string rule;
    std::string error;
  } cases[] = {
      {"credentials refused", "unknown-token", "",
       "cloud credentials: unexpected HTTP code 401 Unauthorized"},
      {"no consoles", "acc", R"({"path":"^/devices$","action":"body","body":"[]"})",
       "error getting devices from AWS: \"[]\""},
      {"list not JSON", "acc", R"({"path":"^/devices$","action":"malformed"})",
       "error getting devices from AWS: \"{not json\""},
      {"list refused", "acc",
       R"({"path":"^/devices$","action":"status","status":403,"body":"{\"message\":\"no\"}"})",
       "error getting devices from AWS: 403 Forbidden \"{\\\"message\\\":\\\"no\\\"}\""},
  };
  for (const auto& c : cases) {
    cloud->Reset();
    // Without this, credentials cached by an earlier case could be reused and the "credentials
    // refused" path would depend on the order of the cases.
    conf_->AWS.Creds = aws::AWSCredentials();
    SignIn(c.access);
    if (!c.rule.empty()) {
      ASSERT_TRUE(cloud->Behave(c.rule));
    }
    Error e = AwsFillConsoles(*conf_, *secrets_);
    EXPECT_EQ(e.Message(), c.error) << c.name;
    EXPECT_EQ(conf_->Connections, connections) << c.name;
    EXPECT_EQ(FileText(), before) << c.name;
  }
}

TEST_F(AccountTest, TheCloudRefusesSkewedOrWronglySignedDeviceLists) {
  SignIn();
  ASSERT_TRUE(cloud->AddConsole("A", "secret-A", ""));
  aws::AWSCredentials creds;
  ASSERT_FALSE(AwsGetCredentials(*conf_, *secrets_, &creds));
  // The same credentials work first, so the two refusals below come from the changed clock and the
  // changed key alone. The console added above is needed because an empty list is an error too.
  ASSERT_TRUE(AwsGetDevices(creds));

  // The fake is started with a skew of 300 s; ten minutes are 600 s, well outside it.
  FakeClock ahead(SystemClock().Now() + 10min);
  auto skewed = AwsGetDevices(creds, ahead);
  ASSERT_FALSE(skewed);
  EXPECT_NE(skewed.error().Message().find("403 Forbidden"), std::string::npos);
  EXPECT_NE(skewed.error().Message().find("Signature expired"), std::string::npos);

  auto wrong = creds;
  // The access key id stays the same, so the fake still finds the credentials and fails at
  // comparing signatures, not at looking them up.
  wrong.SecretKey += "x";
  auto refused = AwsGetDevices(wrong);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("signature we calculated does not match"),
            std::string::npos);
}

TEST_F(AccountTest, IoTHost) {
  ASSERT_TRUE(
      cloud->Behave(R"({"path":"^/cloudAccessConfig.json$","action":"body",)"
                    R"("body":"{\"varnoCloudAccess\":{\"iot\":{\"host\":\"iot.lab.test\"}}}"})"));
  // The fetched host is not kept in the config. The next two calls rely on that: they have to ask
  // the fake again to meet the bad documents.
  auto host = AwsGetIoTHost(*conf_);
  ASSERT_TRUE(host) << host.error().Message();
  EXPECT_EQ(*host, "iot.lab.test");
  EXPECT_EQ(cloud->Requests().back().headers.Find("content-type")->Text(), "application/json");

  // A host that would change the address around it is refused.
  ASSERT_TRUE(
      cloud->Behave(R"({"path":"^/cloudAccessConfig.json$","action":"body",)"
                    R"("body":"{\"varnoCloudAccess\":{\"iot\":{\"host\":\"evil/x?\"}}}"})"));
  EXPECT_FALSE(AwsGetIoTHost(*conf_).ok());
  ASSERT_TRUE(cloud->Behave(R"({"path":"^/cloudAccessConfig.json$","action":"malformed"})"));
  EXPECT_FALSE(AwsGetIoTHost(*conf_).ok());

  // A stored host is used as it stands, with no request.
  cloud->Reset();
  conf_->AWS.IoTHost = "stored.lab.test";
  host = AwsGetIoTHost(*conf_);
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, "stored.lab.test");
  EXPECT_TRUE(cloud->Requests().empty());
}

}  // namespace
}  // namespace tv::wayspan
