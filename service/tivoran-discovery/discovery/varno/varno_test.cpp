/*
 * Checks the protocol table, the record conversion and the whole console query. Most query tests
 * go through Collect, which runs DiscoverVarno on a thread and gathers what it sends until the
 * channel closes. The number of requests the fake logged then shows which of the two addresses
 * were really asked. Tests that need the fake are skipped when it cannot start.
 */
#include "tivoran-discovery/discovery/varno/varno.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kit/testing/console_fake.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"
#include "tivoran-discovery/logger/capture.h"

// The gateway list against the lab's console fake on 127.0.0.1 (a port of its own).
namespace tv::discovery::varno {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using utils::DiscoveredDevice;

// Discovery runs on its own thread so that this one can receive while it sends. The loop ends only
// when the channel is closed, so a path that forgot to close it would hang the test here.
std::vector<DiscoveredDevice> Collect(const std::optional<boost::asio::ip::address>& network,
                                      const ConsoleOptions& options) {
  Chan<DiscoveredDevice> results(10);
  std::vector<DiscoveredDevice> got;
  std::thread t([&] { DiscoverVarno(Context::Background(), network, results, options); });
  while (auto d = results.Recv()) got.push_back(std::move(*d));
  t.join();
  return got;
}

// Counts the newlines in the fake's log, taking one line as one request.
int Requests(const util::testing::FakeConsole& fake) {
  std::string log = fake.Requests();
  return int(std::count(log.begin(), log.end(), '\n'));
}

TEST(WifiVersion, Table) {
  const std::pair<const char*, int> cases[] = {{"b", 1},  {"a", 2},  {"g", 3},  {"n", 4},
                                               {"na", 4}, {"ng", 4}, {"ac", 5}, {"ax", 6},
                                               {"be", 7}, {"", 0},   {"AX", 0}, {"wifi9", 0}};
  for (auto [p, want] : cases) EXPECT_EQ(WifiVersion(p), want) << p;
}

TEST(ToDiscoveredDevice, MacForms) {
  varnoResponse d;
  EXPECT_EQ(ToDiscoveredDevice(d).net.mac, "");  // not 00:00:00:00:00:00, a registered block
  // Dashes, lower case and a group of one digit are all normalized: the last group "a" becomes
  // "0A".
  d.Mac = "2-74-76-41-50-a";
  EXPECT_EQ(ToDiscoveredDevice(d).net.mac, "02:74:76:41:50:0A");
}

class VarnoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on a running
    // fake.
    if (!fake_.ok()) GTEST_SKIP() << "the console fake did not start";
    options_.port = fake_.port();
    // Well below the default of 2 s: a case where both queries time out costs about 0.8 s.
    options_.timeout = 400ms;
  }
  // GoogleTest builds a new fixture for each test, so the request count starts from zero every
  // time.
  util::testing::FakeConsole fake_;
  ConsoleOptions options_;
};

TEST_F(VarnoTest, TheHostNameAnswers) {
  options_.host_name = "localhost";
  // Without a network there is no second address to try, so these records can only come from the
  // host name.
  auto got = Collect(std::nullopt, options_);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].identification.name, "Lab Gateway");
  EXPECT_EQ(got[2].net.mac, "02:74:76:41:50:00");
  EXPECT_EQ(got[2].stats.wiFiVersionNum, 6);
  EXPECT_EQ(got[2].icon.fingerprintId, 4103);
  EXPECT_EQ(got[2].discoveryType, std::vector<std::string>{"varno"});
  EXPECT_EQ(Requests(fake_), 1);
}

TEST_F(VarnoTest, ElseTheNetworkAddressPlusOne) {
  options_.host_name = "127.0.0.2";  // loopback, but the fake listens on 127.0.0.1 only
  logger::ScopedCapture log;
  EXPECT_GE(Collect(make_address("127.0.0.0"), options_).size(), 3u);
  EXPECT_GE(Collect(make_address("::ffff:127.0.0.0"), options_).size(), 3u);
  EXPECT_TRUE(log->Has("INFO Discover: Varno Network discovery started"));
  EXPECT_TRUE(log->Has("INFO Discover: Varno Network finished"));

  // 255 wraps to 0 without a carry: 127.0.1.255 asks 127.0.1.0.
  EXPECT_TRUE(Collect(make_address("127.0.1.255"), options_).empty());
  bool asked = false;
  for (const auto& line : log->Lines())
    asked |= line.find("https://127.0.1.0:" + std::to_string(fake_.port())) != std::string::npos;
  EXPECT_TRUE(asked) << log->All();

  // No IPv4 network: nothing more to ask.
  EXPECT_TRUE(Collect(make_address("::1"), options_).empty());
  EXPECT_TRUE(Collect(std::nullopt, options_).empty());
  // Only the first two collections reached the fake; the others asked addresses it does not serve,
  // or had no second address.
  EXPECT_EQ(Requests(fake_), 2);
}

TEST_F(VarnoTest, FailuresGiveNothingAndTheQueueIsClosed) {
  options_.host_name = "localhost";
  for (const char* mode :
       {"error", "status:404", "status:302", "huge", "invalid", "slow:30", "silent"}) {
    fake_.SetMode(mode);
    logger::ScopedCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Collect(make_address("127.0.0.0"), options_).empty()) << mode;
    // Two queries (the host name, then the address), each ended by its limit long before the
    // slow server's answer; the rest is room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * options_.timeout + 10s) << mode;
    bool traced = false;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    for (const auto& line : log->Lines()) traced |= line.rfind("TRACE Varno ", 0) == 0;
    EXPECT_TRUE(traced) << mode << "\n" << log->All();
  }
}

TEST(VarnoLists, EmptyAndMistypedLists) {
  struct Case {
    const char* name;
    const char* data;
    size_t records;
    // Tells an empty answer from a failed one: both give 0 records, but only the failure causes a
    // second request.
    int requests;
  };
  const Case cases[] = {
      {"an empty list is an answer: no second query", R"({"devices": []})", 0, 1},
      {"a wrong type: no list, so the address is asked too",
       R"({"devices": [{"ip": 5, "mac": "aa"}]})", 0, 2},
      {"unknown members and nulls", R"({"devices": [{"ip": "127.0.0.9", "x": [1], "name": null}]})",
       1, 1},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir("tv-varno");
    std::string file = dir / "list.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the fake is given it.
    std::ofstream(file) << c.data;
    util::testing::FakeConsole fake(file);
    if (!fake.ok()) GTEST_SKIP() << "the console fake did not start";
    ConsoleOptions o;
    o.port = fake.port();
    o.host_name = "localhost";
    EXPECT_EQ(Collect(make_address("127.0.0.0"), o).size(), c.records) << c.name;
    EXPECT_EQ(Requests(fake), c.requests) << c.name;
  }
}

TEST(VarnoCancel, AStopEndsAQueryAtOnce) {
  util::testing::FakeConsole fake;
  if (!fake.ok()) GTEST_SKIP() << "the console fake did not start";
  fake.SetMode("silent");
  ConsoleOptions o;
  o.port = fake.port();
  o.host_name = "localhost";
  auto [ctx, cancel] = WithCancel(Context::Background());
  Chan<DiscoveredDevice> results(10);
  auto start = std::chrono::steady_clock::now();
  // ctx is a structured binding, which a C++17 lambda cannot capture directly, so the thread gets
  // its own copy.
  std::thread t([&, ctx = ctx] { DiscoverVarno(ctx, std::nullopt, results, o); });
  // Cancelled while the console holds the request.
  EXPECT_TRUE(testkit::WaitUntil([&] { return !fake.Requests().empty(); }));
  cancel();
  EXPECT_FALSE(results.Recv());  // closed, empty
  t.join();
  // The bound lies under the default query limit of 2 s, so running into the timeout instead of
  // stopping on the cancel would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace tv::discovery::varno
