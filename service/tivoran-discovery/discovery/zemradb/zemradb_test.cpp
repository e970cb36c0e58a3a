/*
 * Tests the fingerprint database in three layers. The table builder runs on a small inline
 * document; the cache runs on a fake clock and scripted answers, so age and failures are exact and
 * need no network; the download runs against a local HTTPS fake. The number of fetch calls is the
 * main evidence in the cache tests, since it shows whether a lookup used the table or refreshed
 * it.
 */
#include "tivoran-discovery/discovery/zemradb/zemradb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "io/test_ca.h"
#include "kit/testing/console_fake.h"
#include "kit/testing/temp_dir.h"
#include "tivoran-discovery/logger/capture.h"

namespace tv::discovery::zemradb {
namespace {

using namespace std::chrono_literals;

// Each device covers different edges. The first has unsorted sizes, a lone [7], an empty k2 and
// members the decoder does not read; the second has no resolutions; the third repeats the short
// name VAL6 and has neither sysid nor triplets.
const char* kDocument = R"({
  "version": "2024.1",
  "devices": [
    {"id": "d1", "guids": ["x"], "btle": {"factoryDefault": "a", "userConfigured": "b"},
     "icon": {"id": "ic-va6lr", "resolutions": [[51, 51], [257, 257], [128, 128], [7]]},
     "line": {"id": "corvane-network", "name": "Corvane Network"},
     "product": {"abbrev": "VA6-LR", "name": "Access Point 6 Long-Range"},
     "shortnames": ["VA6LR", "VAL6"], "sysid": "e614", "sysids": ["e614"],
     "triplets": [{"k1": "VAP6-LR", "k2": "", "k3": "val6-k3"}]},
    {"icon": {"id": "ic-plain"}, "line": {"id": "switching"},
     "product": {"abbrev": "VSW-8", "name": "Switch 8"}, "shortnames": ["VS8"], "sysid": "ed10"},
    {"icon": {"id": "ic-later", "resolutions": [[64, 64]]}, "line": {"id": "later"},
     "product": {"abbrev": "LATER", "name": "Later Device"}, "shortnames": ["VAL6"]}
  ]})";

zemradbResponse Doc(const char* text = kDocument) {
  zemradbResponse d;
  // Decode's result tests false when the text was accepted, so a typing slip in a test document
  // shows up here.
  EXPECT_FALSE(json::Decode(text, d));
  return d;
}

TEST(CreateLookupTable, RecordsNamesAndIcons) {
  auto table = createLookupTable(Doc(), "static.example");
  ASSERT_TRUE(table);
  const auto& u6 = *table->at("VA6LR");
  // Comparing the whole encoded record also pins the fields that must stay at their defaults. The
  // sizes come out as 51, 128, 257 although the document lists 257 before 128, and [7] is gone.
  EXPECT_EQ(
      json::Encode(u6),
      R"({"discoveryType":["zemradb"],"net":{"ip":"","ip6":"","hostname":"","mac":""},)"
      R"("identification":{"family":"corvane-network","model":"VA6-LR","subsystemId":"e614",)"
      R"("version":"","vendor":"","name":"Access Point 6 Long-Range"},"stats":{"ping":0,"uptime":0,)"
      R"("isConfigured":false,"wiFiVersion":"","wiFiVersionNum":0,"wiFiExperience":0,)"
      R"("wiFiSignal":0,"downloadRateKbps":0,"uploadRateKbps":0},"icon":{"zemradbId":"ic-va6lr",)"
      R"("fingerprintId":0,"sources":[)"
      R"({"x":51,"y":51,"url":"https://static.example/fingerprint/zemra/icons/ic-va6lr_51x51.png"},)"
      R"({"x":128,"y":128,"url":"https://static.example/fingerprint/zemra/icons/ic-va6lr_128x128.png"},)"
      R"({"x":257,"y":257,"url":"https://static.example/fingerprint/zemra/icons/ic-va6lr_257x257.png"}],)"
      R"("sourceLarge":"https://static.example/fingerprint/zemra/icons/ic-va6lr_257x257.png",)"
      R"("sourceSmall":"https://static.example/fingerprint/zemra/icons/ic-va6lr_51x51.png"}})");
  // Triplet keys, never the empty one; the last device naming a key wins.
  EXPECT_EQ(table->at("VAP6-LR")->identification.model, "VA6-LR");
  EXPECT_EQ(table->at("val6-k3")->identification.model, "VA6-LR");
  EXPECT_EQ(table->count(""), 0u);
  // The first and the third device both list VAL6.
  EXPECT_EQ(table->at("VAL6")->identification.model, "LATER");
  // No resolutions: no sources, no URLs.
  const auto& plain = *table->at("VS8");
  EXPECT_TRUE(plain.icon.sources.empty());
  EXPECT_EQ(plain.icon.sourceSmall, "");
  EXPECT_EQ(plain.icon.sourceLarge, "");
  EXPECT_EQ(table->count("nothing"), 0u);

  // An empty device list and a missing one give the same null table.
  EXPECT_FALSE(createLookupTable(Doc(R"({"devices": []})"), "h"));
  EXPECT_FALSE(createLookupTable(Doc(R"({"version": "1"})"), "h"));
}

// A fetch that the test scripts: each call takes the next answer (the last repeats).
struct ScriptedFetch {
  std::vector<std::optional<zemradbResponse>> answers;
  std::atomic<int> calls{0};
  Duration delay{};
  // The returned function keeps a pointer to this object, so the object must outlive the Database
  // that uses it; the tests declare it first for that reason.
  Database::Fetch Fn() {
    return [this]() -> std::optional<zemradbResponse> {
      int n = calls++;
      // Keeps the download open for a while, so that other threads can arrive during it.
      if (delay > Duration::zero()) std::this_thread::sleep_for(delay);
      // The index is capped at the last answer: with three answers, calls 0, 1, 2, 3 give answers
      // 0, 1, 2, 2. The list must not be empty, because size() - 1 would wrap around.
      return answers[std::min<size_t>(size_t(n), answers.size() - 1)];
    };
  }
};

// Reuses the name VA6LR with another model, so the model found tells which table answered. It has
// no VS8.
const char* kOther = R"({"devices": [{"product": {"abbrev": "NEW"}, "shortnames": ["VA6LR"]}]})";

TEST(Database, RefreshesWhenMissingOrOlderThan72Hours) {
  FakeClock clock;
  ScriptedFetch f;
  // In call order: unreachable, the first document, the replacement.
  f.answers = {std::nullopt, Doc(), Doc(kOther)};
  Database db(f.Fn(), clock, [] { return std::string("h"); });

  // Unreachable at start: every lookup tries again.
  EXPECT_FALSE(db.FindDevice("VA6LR"));
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(db.FindDevice("VA6LR")->identification.model, "VA6-LR");
  EXPECT_EQ(f.calls, 2);
  // Fresh: no download.
  clock.Advance(72h);
  // The age is now exactly 72 hours, which is not yet over the limit.
  EXPECT_EQ(db.FindDevice("VA6LR")->identification.model, "VA6-LR");
  // A name missing from a fresh table is simply not found; it does not cause a download.
  EXPECT_FALSE(db.FindDevice("unknown"));
  EXPECT_EQ(f.calls, 2);
  // Stale: refreshed before the lookup.
  clock.Advance(1s);
  // One second past the limit, this lookup makes the third fetch and already sees its result.
  EXPECT_EQ(db.FindDevice("VA6LR")->identification.model, "NEW");
  EXPECT_EQ(f.calls, 3);
}

TEST(Database, AFailedRefreshKeepsThePreviousTable) {
  FakeClock clock;
  ScriptedFetch f;
  // In call order: the first load, an unreachable host, a document without devices, the
  // replacement.
  f.answers = {Doc(), std::nullopt, Doc(R"({"devices": []})"), Doc(kOther)};
  Database db(f.Fn(), clock, [] { return std::string("h"); });
  logger::ScopedCapture log;
  EXPECT_TRUE(db.FindDevice("VS8"));
  // One advance is enough for the rest of the test: failed refreshes do not renew the table's age,
  // so it stays stale until the fourth fetch succeeds.
  clock.Advance(73h);
  EXPECT_EQ(db.FindDevice("VS8")->identification.model, "VSW-8");  // unreachable: kept
  EXPECT_EQ(db.FindDevice("VS8")->identification.model, "VSW-8");  // no devices: kept
  EXPECT_EQ(f.calls, 3);  // still stale, so each lookup tried again
  EXPECT_TRUE(log->Has("DEBUG ZEMRADB: refresh failed, keeping the previous table"));
  EXPECT_FALSE(db.FindDevice("VS8"));  // the new table replaced it
  EXPECT_EQ(f.calls, 4);
}

TEST(Database, ConcurrentLookupsShareOneDownload) {
  FakeClock clock;
  ScriptedFetch f;
  f.answers = {Doc()};
  // Holds the first download open so that other workers find it running and wait. A worker that
  // starts later finds a fresh table, so the count is 1 either way.
  f.delay = 100ms;
  Database db(f.Fn(), clock, [] { return std::string("h"); });
  std::vector<std::thread> workers;
  std::atomic<int> found{0};
  for (int i = 0; i < 16; ++i)
    workers.emplace_back([&] { found += db.FindDevice("VA6LR").has_value(); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(found, 16);
  EXPECT_EQ(f.calls, 1);
}

// The download itself, from the lab's HTTPS fake with a certificate of a test CA.
class FetchTest : public ::testing::Test {
 protected:
  // Runs once for the suite. If the test CA cannot be made, fake_ stays null and SetUp skips each
  // test.
  static void SetUpTestSuite() {
    tmp_ = new testkit::TempDir("tv-zemradb-ca");
    dir_ = tmp_->path();
    if (!https::testing::MakeTestCa(dir_)) return;
    std::string doc = dir_ + "/db.json";
    // The fake's document maps a request path to the body served there, so the database text is
    // wrapped under the path that Url() asks for.
    std::ofstream(doc) << R"({"paths": {"/fingerprint/zemra/public.json": )" << kDocument << "}}";
    fake_ = new util::testing::FakeConsole(doc, dir_ + "/srv.pem", dir_ + "/srv.key");
    // Makes the client accept certificates issued by the test CA; without it the fake would be
    // refused like the self-signed server in the last test.
    setenv("TIVORAN_CA_BUNDLE", (dir_ + "/ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The fake goes before the temporary directory that holds its document, certificate and key.
    // Deleting a null fake_ does nothing.
    delete fake_;
    unsetenv("TIVORAN_CA_BUNDLE");
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override {
    if (!fake_ || !fake_->ok()) GTEST_SKIP() << "the HTTPS fake did not start";
    // The fake is shared by the suite, so a mode such as "slow:30" left by an earlier test has to
    // be reset.
    fake_->SetMode("normal");
  }
  std::string Url() {
    return "https://127.0.0.1:" + std::to_string(fake_->port()) + "/fingerprint/zemra/public.json";
  }
  static testkit::TempDir* tmp_;
  static std::string dir_;
  static util::testing::FakeConsole* fake_;
};
testkit::TempDir* FetchTest::tmp_ = nullptr;
std::string FetchTest::dir_;
util::testing::FakeConsole* FetchTest::fake_ = nullptr;

TEST_F(FetchTest, TheDocumentOverVerifiedHttps) {
  auto doc = fetchZemradbFrom(Url());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->devices.size(), 3u);
  EXPECT_EQ(doc->devices[0].product.abbrev, "VA6-LR");
}

TEST_F(FetchTest, BadAnswersGiveNothing) {
  // Answers that come at once get a wide limit, so a loaded machine cannot turn them into
  // timeouts; the slow server gets the service's own, and the fetch must end by it.
  struct Case {
    const char* mode;
    // The start of the expected log line. It differs from case to case, so the test also pins the
    // step at which the fetch gave up, not just that it failed.
    const char* log;
    Duration limit = std::chrono::seconds(20);
  };
  const Case cases[] = {
      {"invalid", "DEBUG ZEMRADB error parsing JSON: "},
      {"huge", "DEBUG ZEMRADB error reading: "},
      {"status:404", "DEBUG ZEMRADB request status code was 404"},
      {"slow:30", "DEBUG ZEMRADB error opening connection: ", kFetchTimeout},
  };
  for (const Case& c : cases) {
    fake_->SetMode(c.mode);
    logger::ScopedCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetchZemradbFrom(Url(), c.limit)) << c.mode;
    // The slow server answers after 30 s: the fetch ends by its own limit, with room for a
    // loaded machine.
    if (c.limit == kFetchTimeout)
      EXPECT_LT(std::chrono::steady_clock::now() - start, kFetchTimeout + 10s) << c.mode;
    bool logged = false;
    // Only the start is compared, because the rest of an error line can vary.
    for (const auto& line : log->Lines()) logged |= line.rfind(c.log, 0) == 0;
    EXPECT_TRUE(logged) << c.mode << "\n" << log->All();
  }
}

TEST_F(FetchTest, AServerOutsideTheTrustedAuthoritiesIsRefused) {
  // Started without the certificate and key of the test CA but with the same document, so the
  // certificate is what makes this fetch fail.
  util::testing::FakeConsole self_signed(dir_ + "/db.json");
  ASSERT_TRUE(self_signed.ok());
  logger::ScopedCapture log;
  EXPECT_FALSE(fetchZemradbFrom("https://127.0.0.1:" + std::to_string(self_signed.port()) +
                                "/fingerprint/zemra/public.json"));
  EXPECT_EQ(self_signed.Requests(), "");  // refused in the handshake: no request was read
}

}  // namespace
}  // namespace tv::discovery::zemradb
