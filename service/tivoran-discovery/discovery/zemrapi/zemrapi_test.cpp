#include "tivoran-discovery/discovery/zemrapi/zemrapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kit/testing/console_fake.h"
#include "kit/testing/temp_dir.h"
#include "tivoran-discovery/logger/capture.h"

// The query against the lab's HTTPS fake on 127.0.0.1 (its own self-signed certificate, as a
// device has), serving device documents of the test's own.
namespace tv::discovery::zemrapi {
namespace {

using namespace std::chrono_literals;

class ZemrapiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir("tv-zemrapi");
    data_ = *dir_ / "devices.json";
    std::ofstream(data_) << R"({"paths": {
      "/api/v1.0/public/device": {"identification": {"family": "corvane-network", "model": "VA6LR",
        "product": "Access Point Access Point 6 Long-Range", "subsystemID": "e614", "extra": 1}, "more": []},
      "/no-identification": {"other": 1},
      "/wrong-types": {"identification": {"model": 7}},
      "/array": [1, 2],
      "/null-identification": {"identification": null}
    }})";
    fake_ = new util::testing::FakeConsole(data_);
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!fake_->ok()) GTEST_SKIP() << "the HTTPS fake did not start";
    fake_->SetMode("normal");
  }
  std::string Url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(fake_->port()) + path;
  }

  static testkit::TempDir* dir_;
  static std::string data_;
  static util::testing::FakeConsole* fake_;
};
testkit::TempDir* ZemrapiTest::dir_ = nullptr;
std::string ZemrapiTest::data_;
util::testing::FakeConsole* ZemrapiTest::fake_ = nullptr;

TEST_F(ZemrapiTest, ADeviceDocumentGivesItsRecord) {
  auto d = QueryDevice(Url("/api/v1.0/public/device"), "127.0.0.1", 2s);
  ASSERT_TRUE(d);
  EXPECT_EQ(
      json::Encode(*d),
      R"({"discoveryType":["zemrapi"],"net":{"ip":"127.0.0.1","ip6":"","hostname":"","mac":""},)"
      R"("identification":{"family":"corvane-network","model":"VA6LR","subsystemId":"e614","version":"",)"
      R"("vendor":"","name":"Access Point Access Point 6 Long-Range"},"stats":{"ping":0,"uptime":0,)"
      R"("isConfigured":false,"wiFiVersion":"","wiFiVersionNum":0,"wiFiExperience":0,)"
      R"("wiFiSignal":0,"downloadRateKbps":0,"uploadRateKbps":0},"icon":{"zemradbId":"",)"
      R"("fingerprintId":0,"sources":null,"sourceLarge":"","sourceSmall":""}})");
}

TEST_F(ZemrapiTest, AnswersThatAreNoDocument) {
  // Answers that come at once get a wide limit, so a loaded machine cannot turn them into
  // timeouts; the slow and the silent server get a short one, and the query must end by it.
  constexpr std::chrono::milliseconds kWide = 10s, kShort = 500ms;
  struct Case {
    const char* name;
    std::string path;
    std::string mode;
    bool found;
    const char* log;  // the start of the trace line
    std::chrono::milliseconds limit = kWide;
  };
  const Case cases[] = {
      {"no identification member", "/no-identification", "normal", true, nullptr},
      {"identification null", "/null-identification", "normal", true, nullptr},
      {"404", "/nothing-here", "normal", false, "TRACE Zemrapi request status code was 404"},
      {"500", "/api/v1.0/public/device", "error", false,
       "TRACE Zemrapi request status code was 500"},
      {"a redirect is not followed", "/api/v1.0/public/device", "status:302", false,
       "TRACE Zemrapi request status code was 302"},
      {"wrong types", "/wrong-types", "normal", false, "TRACE Zemrapi error parsing JSON: "},
      {"an array", "/array", "normal", false, "TRACE Zemrapi error parsing JSON: "},
      {"malformed JSON", "/api/v1.0/public/device", "invalid", false,
       "TRACE Zemrapi error parsing JSON: "},
      {"huge", "/api/v1.0/public/device", "huge", false, "TRACE Zemrapi error reading: "},
      {"slow", "/api/v1.0/public/device", "slow:30", false,
       "TRACE Zemrapi error opening connection: ", kShort},
      {"silent", "/api/v1.0/public/device", "silent", false,
       "TRACE Zemrapi error opening connection: ", kShort},
  };
  for (const Case& c : cases) {
    fake_->SetMode(c.mode);
    logger::ScopedCapture log;
    auto start = std::chrono::steady_clock::now();
    auto d = QueryDevice(Url(c.path), "127.0.0.1", c.limit);
    // The slow server answers after 30 s: the query ends by its own limit, with room for a
    // loaded machine.
    if (c.limit == kShort) EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
    EXPECT_EQ(d.has_value(), c.found) << c.name << "\n" << log->All();
    if (c.found) {
      EXPECT_EQ(d->identification.model, "") << c.name;
      EXPECT_EQ(d->discoveryType, std::vector<std::string>{"zemrapi"}) << c.name;
    } else {
      bool logged = false;
      for (const auto& line : log->Lines()) logged |= line.rfind(c.log, 0) == 0;
      EXPECT_TRUE(logged) << c.name << "\n" << log->All();
    }
  }
}

TEST(SendZemrapi, NothingListening) {
  // Port 443 of loopback in a test is closed: a refused connection gives nothing, at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendZemrapi(boost::asio::ip::make_address("127.0.0.1"), 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tv::discovery::zemrapi
