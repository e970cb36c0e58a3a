/*
 * Runs the four commands end to end: a call goes through the dispatcher, its blocking body runs on
 * a real BlockingPool against a test WlanApi, and the answer comes back through a future the test
 * waits on. A test first installs the commands with the API and the scan wait it wants, then calls
 * them by name. The tests check the exact answers, the second way of the connected signal,
 * exceptions, shutdown and overlapping calls; the fake's counters show how often handles, scans
 * and queries were used.
 */
#include "commands/wlan_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/wlan_fake.h"

namespace tivoran::shell {
namespace {

using namespace platform;
using namespace std::chrono_literals;

const MacAddress kAp = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// One connected interface with one access point in its scan list. The two signal strengths differ,
// so an answer shows its source: -57 comes from the scan list, -55 from the interface's own RSSI.
// The information frame is element 0, length 4, then the four bytes of "Home".
std::shared_ptr<FakeWlanApi> connectedSystem() {
  auto api = std::make_shared<FakeWlanApi>();
  auto& i = api->addInterface(1, kStateConnected, u"Wi-Fi");
  WlanConnection c;
  c.state = kStateConnected;
  c.association.ssid = dot11Ssid("Home");
  c.association.bssid = kAp;
  c.association.signalQuality = 80;
  i.connection = c;
  i.rssi = -55;
  i.bssList = FakeWlanApi::bssList({{"Home", kAp, -57, {0, 4, 'H', 'o', 'm', 'e'}}});
  return api;
}

// Throws from every call: a body that ends abnormally.
class ThrowingWlanApi final : public WlanApi {
 public:
  // The one call here that throws; the others return 0 and leave their outputs as they were, so a
  // body ends as soon as it tries to open a handle.
  WinError openHandle(uint32_t, WlanHandle*) override { throw std::runtime_error("driver gone"); }
  WinError closeHandle(WlanHandle) override { return 0; }
  WinError enumInterfaces(WlanHandle, std::optional<std::vector<WlanInterfaceInfo>>*) override {
    return 0;
  }
  WinError queryCurrentConnection(WlanHandle, const Guid&,
                                  std::optional<WlanConnection>*) override {
    return 0;
  }
  WinError queryRssi(WlanHandle, const Guid&, std::optional<int32_t>*) override { return 0; }
  WinError scan(WlanHandle, const Guid&) override { return 0; }
  WinError getNetworkBssList(WlanHandle, const Guid&, std::optional<WlanBssList>*) override {
    return 0;
  }
  WinError findAllAdapters(std::vector<std::shared_ptr<const WifiAdapter>>*) override { return 0; }
};

class WlanCommandsTest : public ::testing::Test {
 protected:
  Dispatcher dispatcher_;  // the async bodies start inline; their blocking work goes to the pool
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>();
  // Stops the pool while printed_ still exists, because the installed print callback appends to it
  // through `this`; members are destroyed only after this body.
  ~WlanCommandsTest() override { pool_->shutdown(); }
  std::vector<std::string> printed_;

  // The default wait returns true at once, so a scan carries on without a real delay.
  void install(
      std::shared_ptr<WlanApi> api, wlan::Sleep sleep = [](auto) { return true; }) {
    installWlanCommands(
        dispatcher_, std::move(api), pool_, [this](const std::string& l) { printed_.push_back(l); },
        std::move(sleep));
  }

  std::future<Answer> call(const std::string& command) {
    // Shared because std::function needs a copyable callback and a promise can only be moved. A
    // second answer to the same call would make set_value throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    dispatcher_.dispatch(Invocation{command, Json::object(), false, "main"},
                         [promise](Answer a) { promise->set_value(std::move(a)); });
    return promise->get_future();
  }
};

TEST_F(WlanCommandsTest, EachCommandAnswersFromThePool) {
  auto api = connectedSystem();
  install(api);
  EXPECT_EQ(call("has_wlan_interface").get().value, true);
  EXPECT_EQ(
      call("get_windows_networks").get().value,
      R"([{"ssid":"Home","bss_id":"0A:1B:2C:3D:4E:5F","rssi":-57,"information_frame":[0,4,72,111,109,101]}])");
  EXPECT_EQ(call("get_windows_networks_signal").get().value,
            R"([{"bssid":"0A:1B:2C:3D:4E:5F","rssi":-57,"ssid":"Home"}])");
  // The shared handle answers: no scan.
  const int scans = api->counts().scans;
  EXPECT_EQ(call("get_windows_connected_signal").get().value,
            R"({"bssid":"0A:1B:2C:3D:4E:5F","rssi":-55,"signal_quality":80,"ssid":"Home"})");
  EXPECT_EQ(api->counts().scans, scans);
}

TEST_F(WlanCommandsTest, ConnectedSignalFallsBackToAFreshScan) {
  auto api = connectedSystem();
  // The shared handle's connection query is refused; the self-contained one... is refused too,
  // so the fresh way answers its own error.
  api->interfaces[0].connectionError = 5;
  install(api);
  const Answer a = call("get_windows_connected_signal").get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Failed to get connectivity data: Win32Error(5)");
  // One query on the shared handle and one by the self-contained way; a count of 1 would mean the
  // second way was not tried.
  EXPECT_EQ(api->counts().connectionQueries, 2);
}

TEST_F(WlanCommandsTest, AbnormalEndIsAJoinError) {
  install(std::make_shared<ThrowingWlanApi>());
  for (const char* c : {"has_wlan_interface", "get_windows_networks", "get_windows_networks_signal",
                        "get_windows_connected_signal"}) {
    SCOPED_TRACE(c);
    const Answer a = call(c).get();
    EXPECT_FALSE(a.ok);
    // The connected signal's first way ends abnormally, then the second way does.
    EXPECT_EQ(a.value, "Task join error: the blocking task failed: driver gone");
  }
}

// Stopping the shell cuts a scan's wait short; what is spawned afterwards is cancelled.
TEST_F(WlanCommandsTest, ShutdownDuringAScan) {
  auto api = connectedSystem();
  std::promise<void> waiting;
  install(api, [&](std::chrono::milliseconds d) {
    // A promise can be set only once, so the test relies on this wait being entered a single time.
    waiting.set_value();
    return pool_->sleepFor(d);
  });
  auto scan = call("get_windows_networks");
  // Holds the shutdown back until the scan has reached its wait. Stopped earlier, the task might
  // be cancelled before it starts and answer with the join error instead.
  waiting.get_future().wait();
  // The fixture's destructor calls shutdown again, so it has to bear a second call.
  pool_->shutdown();
  EXPECT_EQ(scan.get().value, "Failed to scan networks on interface 'Wi-Fi': Win32Error(1223)");
  EXPECT_EQ(call("has_wlan_interface").get().value,
            "Task join error: the blocking task was cancelled");
}

TEST_F(WlanCommandsTest, ManyCallsAtOnce) {
  auto api = connectedSystem();
  install(api, [](std::chrono::milliseconds) {
    // A real pause on the worker, which gives the scans time to overlap.
    std::this_thread::sleep_for(5ms);
    return true;
  });
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 12; ++i) {
    for (const char* c : {"has_wlan_interface", "get_windows_networks",
                          "get_windows_networks_signal", "get_windows_connected_signal"})
      answers.push_back(call(c));
  }
  // Waits for every answer, so the counters below are read after the calls have finished.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  // 12 rounds of two scanning commands with two handles each make 48 opens; the shared handle
  // makes 49.
  EXPECT_EQ(api->counts().opens, 1 + 12 * 2 * 2);  // the shared handle, then two per scan
  // The scans' 48 handles are closed again by now, which leaves the shared one.
  EXPECT_EQ(api->openHandles(), 1u);
}

}  // namespace
}  // namespace tivoran::shell
