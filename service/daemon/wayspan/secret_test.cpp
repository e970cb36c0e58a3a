/*
 * Checks the reply frames, the secret exchange and the broker's refusals. The frame tests work on
 * bytes in memory; the exchange tests share one FakeCloud with its broker, and each gets a fresh
 * configuration, Secrets and capturing logger from SetUp. Console starts a simulator process and
 * sets device_ and secret_, so it has to run before a test uses either. TearDown then searches the
 * captured log for secrets. Error converts to true on failure, which is why success is written as
 * ASSERT_FALSE.
 */
#include "daemon/wayspan/secret.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/secrets/crypto.h"
#include "daemon/sso/sso.h"
#include "daemon/wayspan/account.h"
#include "daemon/wayspan/cloud_fixture.h"
#include "daemon/wayspan/frames.h"
#include "daemon/wayspan/mqtt.h"
#include "daemon/wayspan/sigv4.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::wayspan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;

// Returned by the callback that SetUp gives to Secrets, so it is the same in every run.
constexpr const char* kGuid = "5c0ffee0c4c5404aaa1f6d2a48adfda4";

TEST(Frames, ReaderTakesWhatThePayloadHolds) {
  auto header = Deflate(R"({"method":"POST"})");
  ASSERT_TRUE(header);
  const std::string body = R"({"secret":"s3","token":"t"})";
  auto compressed = Deflate(body);
  ASSERT_TRUE(compressed);
  // An empty `error` means the payload must yield `secret`. The cases fix the order (header frame
  // of type 1, then body frame of type 2) and show that a missing frame reads as type 0. In
  // "length past the end" the frame claims 0x1000 = 4096 bytes but only the 27 of `body` follow;
  // the reader takes what is there.
  struct Case {
    const char* name;
    std::string payload;
    std::string secret, error;
  } cases[] = {
      {"both compressed", EncodeFrame(1, 1, true, *header) + EncodeFrame(2, 3, true, *compressed),
       "s3", ""},
      {"body not compressed", EncodeFrame(1, 1, true, *header) + EncodeFrame(2, 3, false, body),
       "s3", ""},
      {"body frame first", EncodeFrame(2, 3, true, *compressed), "",
       "unexpected type: expected=1 received=2"},
      {"header of another format", EncodeFrame(1, 2, true, *header), "",
       "unexpected format: expected=1 received=2"},
      {"no body frame", EncodeFrame(1, 1, true, *header), "",
       "unexpected type: expected=2 received=0"},
      {"empty payload", "", "", "unexpected type: expected=1 received=0"},
      {"length past the end",
       EncodeFrame(1, 1, false, "{}") + std::string("\x02\x03\x00\x00\x00\x00\x10\x00", 8) + body,
       "s3", ""},
      {"body not JSON", EncodeFrame(1, 1, false, "{}") + EncodeFrame(2, 3, false, "secret=s3"), "",
       "the console's reply body is not JSON"},
      {"body not zlib", EncodeFrame(1, 1, false, "{}") + EncodeFrame(2, 3, true, body), "",
       "zlib: invalid header"},
  };
  for (const auto& c : cases) {
    auto secret = SecretFromReply(c.payload);
    if (c.error.empty()) {
      ASSERT_TRUE(secret) << c.name << ": " << secret.error().Message();
      EXPECT_EQ(*secret, c.secret) << c.name;
    } else {
      ASSERT_FALSE(secret) << c.name;
      EXPECT_EQ(secret.error().Message(), c.error) << c.name;
    }
  }
}

TEST(Frames, InflateStopsAtDamageAndAtItsBound) {
  // Repeated text compresses well, and half of its stream still cannot hold all 5000 characters.
  const std::string text(5000, 'a');
  auto z = Deflate(text);
  ASSERT_TRUE(z);
  auto whole = Inflate(*z);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, text);
  // A stream cut short gives what it held, without an error.
  auto cut = Inflate(z->substr(0, z->size() / 2));
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->size(), text.size());
  EXPECT_FALSE(Inflate("x").ok());
  // One byte over the bound, so this pins the exact limit: the stream itself is valid and only its
  // inflated size is refused.
  auto bomb = Deflate(std::string(kMaxInflated + 1, '\0'));
  ASSERT_TRUE(bomb);
  EXPECT_FALSE(Inflate(*bomb).ok());
  // Eight bytes precede the data: type, format, the compressed flag, a zero, and the length with
  // its high byte first. The literal is split after \x02 because "\x02ab" would be read as one
  // long hex escape, and the count of 10 is given because the embedded zeros would otherwise end
  // the string.
  EXPECT_EQ(EncodeFrame(2, 3, true, "ab"), std::string("\x02\x03\x01\x00\x00\x00\x00\x02"
                                                       "ab",
                                                       10));
}

class SecretExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started once for the suite and shared, so tests must keep their devices apart; Console does
    // that with unique names.
    cloud = new FakeCloud({"acc"});
    ASSERT_TRUE(cloud->ok());
    ASSERT_TRUE(cloud->StartBroker()) << "node and lab/broker's node_modules are needed";
  }
  static void TearDownTestSuite() { delete cloud; }

  void SetUp() override {
    cloud->UseInEnvironment();
    // Kept in log_ as well as made active, because TearDown and several tests search what was
    // logged.
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
    conf_ = std::make_shared<config::Config>();
    conf_->SavePath = (dir_ / "service.json").string();
    conf_->ClientId = "client-id-1";
    conf_->ClientName = "lab-pc";
    secrets_ = std::make_unique<secrets::Secrets>(
        conf_, [] { return Result<std::string>(std::string(kGuid)); });
    ASSERT_FALSE(secrets_->LoadSecrets());
    // The account token "acc" is the one FakeCloud was built with and the one Console passes to
    // the simulator, so all three agree.
    ASSERT_FALSE(sso::SaveSSOTokens(*conf_->Sso, "acc", "ref", 3600, 0, secrets_->MachineId()));
  }
  void TearDown() override {
    // Neither the console's secret nor the cloud credentials reach the log.
    std::string all = log_->All();
    EXPECT_EQ(all.find(secret_), std::string::npos);
    // Skipped while no credentials were fetched: searching for an empty string succeeds at
    // position 0 and would fail the check.
    if (!conf_->AWS.Creds.SecretKey.empty()) {
      EXPECT_EQ(all.find(conf_->AWS.Creds.SecretKey), std::string::npos);
      EXPECT_EQ(all.find(conf_->AWS.Creds.SessionToken), std::string::npos);
    }
    logger::SetActive(std::make_shared<logger::StdOutLogger>(7));
  }

  // A console simulator of this test's own (a process: two MQTT clients in one process slow
  // each other's connects), answering in `mode`.
  struct Sim {
    testkit::TestProcess process;
    std::string log;
    // The exchanges it has answered, once it has answered any (at most 1 s).
    int Answered() const {
      int n = 0;
      testkit::WaitUntil(
          [&] {
            std::ifstream in(log);
            // Every poll reads the log from its start, so the count begins again at zero;
            // otherwise earlier lines would be counted twice.
            n = 0;
            // rfind with position 0 matches only at the start of the line.
            for (std::string line; std::getline(in, line);) n += line.rfind("answered ", 0) == 0;
            return n > 0;
          },
          std::chrono::seconds(1));
      return n;
    }
  };
  std::unique_ptr<Sim> Console(const std::string& mode) {
    static int n = 0;
    // Process id and counter make names such as "dev-4321-2", so neither another test process nor
    // an earlier simulator shares the device's topics.
    device_ = "dev-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    secret_ = "long-term-secret-" + device_;
    auto sim = std::make_unique<Sim>();
    sim->log = (dir_ / (device_ + ".log")).string();
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // the simulator.
    EXPECT_TRUE(
        testing::StartReady(sim->process,
                            {TV_BINARY_DIR "/lab/console/console_sim", "--cloud", cloud->Base(),
                             "--iot-host", cloud->BrokerHost(), "--ca", cloud->CaPath(), "--device",
                             device_, "--secret", secret_, "--account", "acc", "--mqtt-mode", mode},
                            sim->log, "READY"));
    return sim;
  }
  // Leaves Secret empty and the source set to SSO, the combination that makes GetConnectionSecret
  // run the exchange. The device id serves both as the map key and as InvitationSecret, which is
  // passed on as the device to ask.
  void StoreAccountConsole(const std::string& device) {
    config::Connection c;
    c.State = "connection.state.void";
    c.Console.InvitationSecret = device;
    c.Console.Source = std::string(config::kConsoleSourceSso);
    conf_->Connections[device] = c;
    ASSERT_FALSE(conf_->SaveConfig());
  }
  // Gives an empty string when the file cannot be opened.
  std::string FileText() {
    std::ifstream in(conf_->SavePath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static FakeCloud* cloud;
  std::shared_ptr<logger::CaptureLogger> log_;
  // Declared before dir_, which is initialized from it; members are initialized in order of
  // declaration.
  testkit::TempDir tmp_{"tv-secret-exchange"};
  fs::path dir_ = tmp_.path();
  std::shared_ptr<config::Config> conf_;
  std::unique_ptr<secrets::Secrets> secrets_;
  // Starts non-empty for the sake of TearDown, whose search for an empty string would always find
  // a match.
  std::string secret_ = "unset-secret", device_;
};
FakeCloud* SecretExchangeTest::cloud = nullptr;

TEST_F(SecretExchangeTest, AnAccountConsoleSecretIsFetchedOnceAndStored) {
  auto sim = Console("normal");
  StoreAccountConsole(device_);
  auto secret = GetConnectionSecret(*conf_, *secrets_, device_, Context::Background());
  ASSERT_TRUE(secret) << secret.error().Message();
  EXPECT_EQ(*secret, secret_);
  // The simulator's own log counts the exchanges, independent of what the client reports.
  EXPECT_EQ(sim->Answered(), 1);

  // Stored encrypted and saved: the next lookup decrypts it, with no exchange.
  std::string file = FileText();
  EXPECT_EQ(file.find(secret_), std::string::npos);
  // A second Config loaded from the same path proves that the secret reached the file and not just
  // memory.
  config::Config disk;
  disk.SavePath = conf_->SavePath;
  ASSERT_FALSE(disk.LoadConfig());
  // With no password set, the machine id alone is the key.
  auto stored = disk.Connections[device_].GetSecret(secrets_->MachineId());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, secret_);
  auto again = GetConnectionSecret(*conf_, *secrets_, device_, Context::Background());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, secret_);
  // Still one: the second lookup was served from storage.
  EXPECT_EQ(sim->Answered(), 1);

  std::string all = log_->All();
  EXPECT_NE(all.find("Subscribed to topic: client/"), std::string::npos);
  EXPECT_NE(all.find("Published to topic client/"), std::string::npos);
  EXPECT_NE(cloud->BrokerLog().find("accepted: lab-east-1:lab-identity-1"), std::string::npos);
}

// A password set while the console's secret is on its way: the secret is sealed with the key
// in force when it is stored, so it still opens afterwards.
TEST_F(SecretExchangeTest, APasswordSetDuringTheExchangeSealsTheSecretWithTheNewKey) {
  auto sim = Console("normal");
  StoreAccountConsole(device_);
  // The fetch runs on its own thread so that the password can change while it is waiting.
  auto fetch = std::async(std::launch::async, [&] {
    return GetConnectionSecret(*conf_, *secrets_, device_, Context::Background());
  });
  // Once this line is logged, GetConnectionSecret has already read the old key and released its
  // lock. The reply may come before or after the password change: either the secret is sealed with
  // the new key, or it is stored first and the change re-encrypts it. The checks below hold both
  // ways.
  testkit::WaitUntil(
      [&] { return log_->All().find("Subscribed to topic: client/") != std::string::npos; });
  secrets::EncryptionRequest req;
  req.Type = "input";
  req.PasswordNew = "Pass-During-Exchange-1";
  ASSERT_FALSE(secrets_->Encryption(req));
  auto secret = fetch.get();
  ASSERT_TRUE(secret) << secret.error().Message();
  EXPECT_EQ(*secret, secret_);
  std::shared_lock lock(*conf_->ConnectionsMu);
  // With a password set, the key is the password followed by the machine id.
  auto stored = conf_->Connections[device_].GetSecret(req.PasswordNew + secrets_->MachineId());
  ASSERT_TRUE(stored) << "the stored secret opens with the new key";
  EXPECT_EQ(*stored, secret_);
}

TEST_F(SecretExchangeTest, RepliesTheConsoleGetsWrong) {
  // A case with an empty `error` must return secret_, which Console renews for each mode.
  // "wrong-topic" and "duplicate" succeed because the callback ignores foreign topics and the
  // one-slot channel drops a second reply. The "oversized" text pins kMaxMessagePayload at 65536.
  struct Case {
    const char* mode;
    std::string secret;  // empty: an error
    std::string error;
  } cases[] = {
      {"uncompressed", "same", ""},
      {"wrong-topic", "same", ""},
      {"duplicate", "same", ""},
      {"wrong-type", "", "unexpected type: expected=1 received=2"},
      {"oversized", "", "the console's reply is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto sim = Console(c.mode);
    // Called directly, so no stored connection is needed and nothing is saved.
    auto secret = AwsGetSecret(*conf_, *secrets_, device_, Context::Background());
    if (c.error.empty()) {
      ASSERT_TRUE(secret) << c.mode << ": " << secret.error().Message();
      EXPECT_EQ(*secret, secret_) << c.mode;
    } else {
      ASSERT_FALSE(secret) << c.mode;
      EXPECT_EQ(secret.error().Message(), c.error) << c.mode;
    }
  }
}

TEST_F(SecretExchangeTest, ASilentConsoleEndsWithTheSessionAndStoresNothing) {
  auto sim = Console("silent");
  StoreAccountConsole(device_);
  // Taken after the console is stored, so any later write that changes the file shows up in the
  // comparison.
  const std::string before = FileText();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 2s);
  auto start = std::chrono::steady_clock::now();
  auto secret = GetConnectionSecret(*conf_, *secrets_, device_, ctx);
  cancel();
  ASSERT_FALSE(secret);
  // The session's own limit ran out, so the error must still be DeadlineExceeded and not the
  // message about the 30-second reply limit.
  EXPECT_TRUE(secret.error().Is(DeadlineExceeded())) << secret.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the session's limit, not the 30 s
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(conf_->Connections[device_].Secret, "");
}

TEST_F(SecretExchangeTest, TheBrokerRefusesBadAddresses) {
  auto sim = Console("normal");
  // Valid credentials are the base; each refused case changes one thing, either a credential field
  // or the signing time, so the reason found in the log belongs to that change.
  aws::AWSCredentials creds;
  ASSERT_FALSE(AwsGetCredentials(*conf_, *secrets_, &creds));
  struct Case {
    const char* name;
    aws::AWSCredentials creds;
    TimePoint at;
    std::string reason;
  } cases[] = {
      {"good", creds, SystemClock().Now(), ""},
      {"wrong secret key",
       [&] {
         auto c = creds;
         c.SecretKey += "x";
         return c;
       }(),
       SystemClock().Now(), "refused: signature mismatch"},
      {"signed ten minutes ago", creds, SystemClock().Now() - 10min, "refused: Signature expired"},
      {"clock ten minutes ahead", creds, SystemClock().Now() + 10min, "refused: Signature expired"},
      {"other session token",
       [&] {
         auto c = creds;
         c.SessionToken = "forged";
         return c;
       }(),
       SystemClock().Now(), "refused: wrong session token"},
      {"unknown key",
       [&] {
         auto c = creds;
         c.AccessKeyId = "ASIAUNKNOWN";
         return c;
       }(),
       SystemClock().Now(), "refused: unknown access key"},
  };
  for (const auto& c : cases) {
    MqttOptions o;
    // The URL is signed for c.at and not for the present, which lets a case pretend to have a
    // wrong clock.
    o.url = AwsIotWsUrl(cloud->BrokerHost(), c.creds, c.at);
    o.clientId = std::string("probe-") + c.name;
    auto client = MqttClient::Create(o);
    ASSERT_TRUE(client);
    // Bounds each attempt, so a broker that never answers fails the case instead of hanging the
    // test.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
    Error e = (*client)->Connect(ctx);
    cancel();
    if (c.reason.empty()) {
      EXPECT_FALSE(e) << c.name << ": " << e.Message();
    } else {
      EXPECT_TRUE(e) << c.name;
      // The reason is looked up in the broker's log, because the client's error alone does not
      // show which check refused it.
      EXPECT_NE(cloud->BrokerLog().find(c.reason), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace tv::wayspan
