/*
 * Tests the discovery loop and its two routes with Fake in place of the network. Fake's functions
 * record each pass and frame, and DiscoveryLoopTest swaps in a capturing logger whose lines tell
 * the tests how far a loop has come. The loops run in their own threads, so tests wait on log
 * lines, on WaitIdle or on the fake clock's timers before they check. A Fake is declared before
 * the Discovery that uses it, because the tasks call into it until the Discovery is destroyed.
 */
#include "daemon/api/discovery_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "daemon/auth/auth.h"
#include "daemon/logger/capture.h"
#include "kit/testing/wait.h"

// The loop over fake sources: no packet leaves the process.
namespace tv::api {
namespace {

using namespace std::chrono_literals;

util::Interface Ifc(std::string id, std::string net, int64_t mask) {
  util::Interface i;
  i.Id = std::move(id);
  i.Net = std::move(net);
  i.Netmask = mask;
  return i;
}

DiscoveredDevice Dev(std::string ip, std::string type) {
  DiscoveredDevice d;
  d.net.ip = std::move(ip);
  d.discoveryType = {std::move(type)};
  return d;
}

// Records every pass and frame. Scans find `scan_devices`, the console lists `console_devices`.
struct Fake {
  // Guards `passes`, `frames` and `interfaces`, as the tasks of several interfaces record at the
  // same time. The device lists and `scan_time` are read without it, so they must be set before
  // the start.
  std::mutex mu;
  std::vector<std::string> passes;                          // "<net>: varno" / "<net>: 48/500"
  std::vector<std::pair<std::string, std::string>> frames;  // ifc, ip
  std::vector<util::Interface> interfaces;
  std::vector<DiscoveredDevice> scan_devices, console_devices;
  std::atomic<int> interface_calls{0}, warm_ups{0};
  // A scan that, like a real one, only ends after its probes in flight once stopped.
  Duration scan_time = Duration::zero();

  // The functions hold a plain pointer to this Fake, which must outlive every Discovery made from
  // them.
  DiscoverySources Sources(Clock* clock = &SystemClock()) {
    DiscoverySources s;
    s.clock = clock;
    s.interfaces = [this] {
      ++interface_calls;
      std::lock_guard l(mu);
      return interfaces;
    };
    s.discover = [this](const Context& ctx, const std::string& net, int prefix, int workers,
                        Duration timeout, const Chan<DiscoveredDevice>& found) {
      {
        std::lock_guard l(mu);
        passes.push_back(
            Sprintf("%s/%d: %d/%d", net, prefix, workers,
                    std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
      }
      // The lock is already released here. Send may wait while the queue is full, and the reader
      // that empties it needs the same lock in `send`, so holding it could deadlock.
      for (const auto& d : scan_devices) found.Send(d);
      if (scan_time > Duration::zero()) {
        // A stopped scan ends early, as a real one does; the probes in flight still end.
        (void)Sleep(ctx, scan_time);
        std::this_thread::sleep_for(50ms);
      }
      // Ends the receiving loop in runDiscovery; without it the pass would never finish.
      found.Close();
    };
    s.discoverVarno = [this](const Context&, const std::optional<boost::asio::ip::address>& net,
                             const Chan<DiscoveredDevice>& found) {
      {
        std::lock_guard l(mu);
        // "none" records that the loop passed no address, as it does for an empty network.
        passes.push_back((net ? net->to_string() : "none") + ": varno");
      }
      for (const auto& d : console_devices) found.Send(d);
      found.Close();
    };
    s.send = [this](const DiscoveredDevice& d, const std::string& ifc) {
      std::lock_guard l(mu);
      frames.emplace_back(ifc, d.net.ip);
    };
    s.warmUp = [this] { ++warm_ups; };
    return s;
  }
  std::vector<std::string> Passes() {
    std::lock_guard l(mu);
    return passes;
  }
};

class DiscoveryLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<logger::CaptureLogger>();
    previous_ = logger::Active();
    logger::SetActive(log_);
  }
  void TearDown() override { logger::SetActive(previous_); }
  // Compares whole lines, with the level prefix that the capture adds, so a partial match does not
  // count.
  bool Logged(const std::string& line) {
    for (const auto& l : log_->Lines())
      if (l == "INFO: " + line) return true;
    return false;
  }
  int Count(const std::string& line) {
    int n = 0;
    for (const auto& l : log_->Lines()) n += l == "INFO: " + line;
    return n;
  }
  // Runs one loop until its first run has finished, then stops it.
  void OneRun(Fake& fake) {
    Discovery d(fake.Sources());
    // The log keeps lines from earlier loops of the same test, so the wait looks for a change from
    // this count and not for the first such line.
    const int before = Count("DISCOVERY API: Discovery run finished");
    d.startDiscovery();
    testkit::WaitUntil([&] { return Count("DISCOVERY API: Discovery run finished") != before; });
    // The loop goes straight on after a run, so passes and frames of the next one may already be
    // recorded by now. Tests therefore compare a leading part or a minimum.
    d.stopDiscovery();
    ASSERT_TRUE(d.WaitIdle(5s));
  }
  std::shared_ptr<logger::CaptureLogger> log_;
  std::shared_ptr<logger::Logger> previous_;
};

TEST_F(DiscoveryLoopTest, PassesByPrefixLength) {
  struct Case {
    util::Interface ifc;
    std::vector<std::string> passes;
  };
  // Prefixes 22, 24 and 32 are above 21 and get two scans; 21 and 8 get one. 7 and 33 lie outside
  // 8 to 32, so only the console is asked, and the same goes for an empty network.
  const Case cases[] = {
      {Ifc("7", "198.18.0.0", 24),
       {"198.18.0.0: varno", "198.18.0.0/24: 48/500", "198.18.0.0/24: 16/750"}},
      {Ifc("7", "198.18.0.0", 22),
       {"198.18.0.0: varno", "198.18.0.0/22: 48/500", "198.18.0.0/22: 16/750"}},
      {Ifc("7", "198.16.0.0", 21), {"198.16.0.0: varno", "198.16.0.0/21: 48/500"}},
      {Ifc("7", "198.0.0.0", 8), {"198.0.0.0: varno", "198.0.0.0/8: 48/500"}},
      {Ifc("7", "198.18.0.7", 32),
       {"198.18.0.7: varno", "198.18.0.7/32: 48/500", "198.18.0.7/32: 16/750"}},
      {Ifc("7", "198.0.0.0", 7), {"198.0.0.0: varno"}},
      {Ifc("7", "198.18.0.0", 33), {"198.18.0.0: varno"}},
      {Ifc("7", "", 24), {"none: varno"}},
  };
  for (const Case& c : cases) {
    Fake fake;
    fake.interfaces = {c.ifc};
    OneRun(fake);
    auto passes = fake.Passes();
    // Must come before the resize, which would otherwise fill a short list up with empty strings.
    ASSERT_GE(passes.size(), c.passes.size()) << c.ifc.Net << "/" << c.ifc.Netmask;
    passes.resize(c.passes.size());  // the next run may have begun
    EXPECT_EQ(passes, c.passes) << c.ifc.Net << "/" << c.ifc.Netmask;
  }
  EXPECT_TRUE(Logged("DISCOVERY API: Not starting discovery on invalid range: /24 for ifc 7"));
  EXPECT_TRUE(Logged(
      "DISCOVERY API: Starting discovery for interface 7, range: 198.18.0.7/32, 16 workers with "
      "750ms timeout"));
  EXPECT_TRUE(Logged("DISCOVERY API: Starting device load from Varno gateway on network: /24"));
}

TEST_F(DiscoveryLoopTest, FramesCarryTheirInterfaceAndTheConsolesOwnNetworkOnly) {
  Fake fake;
  fake.interfaces = {Ifc("eth", "198.18.0.0", 24), Ifc("wlan", "198.18.1.0", 24)};
  fake.console_devices = {Dev("198.18.0.3", "varno"), Dev("198.18.1.50", "varno"),
                          Dev("not an address", "varno"), Dev("::ffff:198.18.0.4", "varno")};
  fake.scan_devices = {Dev("203.0.113.9", "ping")};  // a scan sends whatever it found
  OneRun(fake);
  // Read without the lock: OneRun's Discovery is destroyed by now, and its destructor waited for
  // all tasks.
  std::multiset<std::pair<std::string, std::string>> got(fake.frames.begin(), fake.frames.end());
  auto n = [&](const char* ifc, const char* ip) { return got.count({ifc, ip}); };
  EXPECT_GE(n("eth", "198.18.0.3"), 1u);
  EXPECT_GE(n("eth", "::ffff:198.18.0.4"), 1u);
  EXPECT_EQ(n("eth", "198.18.1.50"), 0u);
  EXPECT_GE(n("wlan", "198.18.1.50"), 1u);
  EXPECT_EQ(n("wlan", "198.18.0.3"), 0u);
  EXPECT_EQ(n("eth", "not an address") + n("wlan", "not an address"), 0u);
  // Once per interface and per pass: two scans each.
  EXPECT_EQ(n("eth", "203.0.113.9") % 2, 0u);
  EXPECT_GE(n("eth", "203.0.113.9"), 2u);
  EXPECT_GE(n("wlan", "203.0.113.9"), 2u);
}

TEST_F(DiscoveryLoopTest, StartsAndStops) {
  Fake fake;
  fake.interfaces = {Ifc("eth", "198.18.0.0", 24)};
  // Long enough that a loop stays inside its first scan until it is cancelled, so no run finishes
  // by itself during the checks.
  fake.scan_time = 10s;  // until stopped
  {
    Discovery d(fake.Sources());
    d.stopDiscovery();
    EXPECT_TRUE(Logged("DISCOVERY API: Stop: Discovery is not running - no need to stop it"));
    d.startDiscovery();
    EXPECT_TRUE(Logged("DISCOVERY API: Discovery is not running yet"));
    d.startDiscovery();
    EXPECT_TRUE(Logged("DISCOVERY API: Discovery already running, canceling old instance"));
    // The old loop ends at the end of its run; one loop goes on.
    testkit::WaitUntil([&] { return Count("DISCOVERY API: Stopping discovery loop") >= 1; });
    EXPECT_EQ(Count("DISCOVERY API: Stopping discovery loop"), 1);
    EXPECT_FALSE(d.WaitIdle(300ms));

    auto start = std::chrono::steady_clock::now();
    d.stopDiscovery();
    EXPECT_TRUE(Logged("DISCOVERY API: Stop: Discovery is running - stopping it"));
    EXPECT_TRUE(d.WaitIdle(8s));
    // Well before the scan's own 10 s: the stop ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // One ending for each of the two starts.
    EXPECT_EQ(Count("DISCOVERY API: Stopping discovery loop"), 2);
    EXPECT_TRUE(Logged("DISCOVERY API: Discovery run canceled"));
    // running_ stays true after a stop, so a second stop logs the same line again although the
    // loop has ended.
    d.stopDiscovery();
    EXPECT_EQ(Count("DISCOVERY API: Stop: Discovery is running - stopping it"), 2);
  }
  // Checked after the destructor has waited for the warm-up task. Two starts still give one
  // warm-up, as only the first finds running_ false.
  EXPECT_EQ(fake.warm_ups, 1);
}

// With the fake clock the loop moves only when the test advances it. It asks for the interfaces,
// finds none and sleeps one second, so after n advances it has asked n + 1 times.
TEST_F(DiscoveryLoopTest, WithoutInterfacesItChecksEverySecond) {
  FakeClock clock;
  Fake fake;
  Discovery d(fake.Sources(&clock));
  d.startDiscovery();
  for (int i = 1; i <= 3; ++i) {
    // Once a timer is pending the loop is inside its sleep, so the call count is settled: 1 in the
    // first round, 2 after the first second, 3 after the next.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(fake.interface_calls, i);
    clock.Advance(1s);
  }
  EXPECT_TRUE(
      Logged("DISCOVERY API: No interfaces found. Waiting 1 second before checking again."));
  // Makes sure the loop is asleep again before the stop. The clock is not advanced after this, so
  // only the cancellation can end the wait.
  ASSERT_TRUE(clock.WaitForTimers(1));
  d.stopDiscovery();  // ends the wait at once
  EXPECT_TRUE(d.WaitIdle(5s));
  EXPECT_TRUE(fake.Passes().empty());
}

TEST_F(DiscoveryLoopTest, Routes) {
  Fake fake;
  auto discovery = std::make_shared<Discovery>(fake.Sources());
  Router router;
  ASSERT_FALSE(discoveryRouter(router, discovery));
  auto token = auth::Authenticator::WithToken("secret");
  struct Case {
    http::verb method;
    const char* path;
    const char* log;
  };
  // The order matters, as all cases share one Discovery. The first finds it not running; after the
  // stop running_ is still true, so the last two log "already running".
  const Case cases[] = {
      {http::verb::post, "/discovery/start", "DISCOVERY API: Discovery is not running yet"},
      {http::verb::post, "/discovery/stop",
       "DISCOVERY API: Stop: Discovery is running - stopping it"},
      {http::verb::get, "/discovery/",
       "DISCOVERY API: Discovery already running, canceling old instance"},
      {http::verb::put, "/discovery/",
       "DISCOVERY API: Discovery already running, canceling old instance"},
  };
  for (const Case& c : cases) {
    // Leaves only this request's lines, since the last two cases expect the same text and an old
    // line would satisfy the check.
    log_->Clear();
    RawRequest req(c.method, c.path, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Tivoran-Client", "1");
    req.set(http::field::authorization, "Bearer secret");
    auto out = router.Route(req, *token);
    ASSERT_EQ(out.kind, Router::Outcome::kHandler) << c.path;
    // The handler is called directly with what Route returned, so the response is the handler's
    // own, before a default content type could be added.
    Request view(req, out.path, out.query, out.vars);
    Response r = (*out.handler)(view);
    EXPECT_EQ(r.status, 200u) << c.path;
    EXPECT_EQ(r.body, R"({"result": "ok"})") << c.path;
    EXPECT_FALSE(r.Has("Content-Type")) << c.path;
    EXPECT_TRUE(Logged(c.log)) << c.path << "\n" << log_->All();
  }
  // The Fake has no interfaces, so the remaining loops are in their one-second wait, which the
  // cancellation ends.
  discovery->stopDiscovery();
  EXPECT_TRUE(discovery->WaitIdle(5s));
}

}  // namespace
}  // namespace tv::api
