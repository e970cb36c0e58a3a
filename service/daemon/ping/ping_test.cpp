/*
 * Runs the real Loop in the background with stubbed resolving and pinging, while its targets still
 * come from the process-wide ping store. Results come back through a channel, pauses run on a fake
 * clock and log lines land in a capture logger, so a test can step the loop pass by pass. A test
 * sets its targets first, calls Start, reads a frame, then ends the pause to get the next one.
 * TearDown stops the loop and waits for Run before it resets the shared store and logger.
 */
#include "daemon/ping/ping.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "daemon/logger/capture.h"
#include "kit/testing/wait.h"
#include "kit/waitgroup.h"

namespace tv::ping {
namespace {

using namespace std::chrono_literals;
using Frame = std::vector<PingResult>;

class PingLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = logger::Active();
    logger::SetActive(log_);
    pingstore::SetTargets({});
  }
  void TearDown() override {
    if (loop_) {
      loop_->Stop();
      EXPECT_TRUE(done_.WaitFor(5s)) << "Run did not return after Stop";
    }
    pingstore::SetTargets({});
    logger::SetActive(previous_);
  }

  // Starts a loop whose pings are answered from `rtts` by address text, and whose names resolve
  // when they are addresses.
  void Start(std::map<std::string, int64_t> rtts, int64_t interval = 1000) {
    LoopOptions o;
    o.send = [this](const Frame& f) { frames_.Send(f); };
    o.resolve = [this](const Context& ctx, const std::string& host) -> Result<pingstore::Address> {
      if (host == "stall") {
        // Signals before it blocks, so a test knows the loop is inside resolving; from then on
        // only the end of the context releases it.
        resolving_.TrySend(Unit{});
        ctx.Done().Recv();
        return ctx.Err();
      }
      boost::system::error_code ec;
      auto a = boost::asio::ip::make_address(host, ec);
      if (ec) return NewError("lookup " + host + ": no such host");
      return a;
    };
    o.sendPing = [this, rtts](const pingstore::Address& a) -> std::optional<int64_t> {
      if (a.to_string() == "198.19.0.60") {  // a target that takes its time to answer
        resolving_.TrySend(Unit{});
        std::this_thread::sleep_for(50ms);
        return 50;
      }
      // The key is the address as printed, so a mapped IPv6 target needs its ::ffff: form in the
      // map. A missing key plays a lost ping.
      auto it = rtts.find(a.to_string());
      if (it == rtts.end()) return std::nullopt;
      return it->second;
    };
    o.intervalMillis = [interval] { return interval; };
    loop_ = std::make_shared<Loop>(o, Context::Background(clock_));
    done_.Add(1);
    Go([this] {
      loop_->Run();
      done_.Done();
    });
  }

  Frame NextFrame() {
    Error err;
    // A pass over thousands of targets can take seconds under a sanitizer on a loaded machine.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    auto f = frames_.Recv(ctx, &err);
    cancel();
    EXPECT_TRUE(f.has_value()) << "no frame";
    // A timeout yields a one-entry frame, not an empty one, because some tests expect an empty
    // frame and would match it.
    return f.value_or(Frame{{"none", 0}});
  }
  // Moves the fake clock over the pause once the loop waits in it.
  void EndPause() {
    // If the clock moved before the loop had set its timer, the pause would begin after the jump
    // and nothing would end it.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(1000ms);
  }

  FakeClock clock_;
  Chan<Frame> frames_{0};
  // The one slot holds a signal sent before the test receives it; TrySend never makes the loop
  // wait for a reader.
  Chan<Unit> resolving_{1};
  std::shared_ptr<Loop> loop_;
  WaitGroup done_;
  std::shared_ptr<logger::CaptureLogger> log_ = std::make_shared<logger::CaptureLogger>();
  std::shared_ptr<logger::Logger> previous_;
};

TEST_F(PingLoopTest, ResultsInTargetOrderWithMinusOneForFailures) {
  pingstore::SetTargets({{"a", "A", "", "198.19.0.50"},
                         {"bad", "Bad", "", "no.such.name"},
                         {"lost", "Lost", "", "198.19.0.99"},
                         {"b", "B", "", "::ffff:198.19.0.51"}});
  Start({{"198.19.0.50", 7}, {"::ffff:198.19.0.51", 0}});
  Frame want = {{"a", 7}, {"bad", -1}, {"lost", -1}, {"b", 0}};
  EXPECT_EQ(NextFrame(), want);
  EndPause();
  EXPECT_EQ(NextFrame(), want);  // every pass
  auto all = log_->All();
  EXPECT_NE(all.find("INFO: PING: starting"), std::string::npos);
  EXPECT_NE(all.find("WARNING: PING: Invalid ping address no.such.name for ping target Bad. "
                     "Error: lookup no.such.name: no such host"),
            std::string::npos);
  EXPECT_NE(all.find("DEBUG: PING: pinged target 198.19.0.50 with RTT 7 ms"), std::string::npos);
}

TEST_F(PingLoopTest, EmptyListSendsEmptyFramesAndAClearedListTakesEffect) {
  pingstore::SetTargets({{"a", "A", "", "198.19.0.50"}});
  Start({{"198.19.0.50", 3}});
  EXPECT_EQ(NextFrame(), (Frame{{"a", 3}}));
  pingstore::SetTargets({});  // what a WebSocket that ends does
  EndPause();
  EXPECT_EQ(NextFrame(), Frame{});
  EndPause();
  EXPECT_EQ(NextFrame(), Frame{});
}

TEST_F(PingLoopTest, ANewListStartsANewPassAtOnce) {
  // A pass of 2000 slow targets would take 100 s; a new list replaces it at the next target.
  std::vector<PingTarget> slow(2000, PingTarget{"slow", "", "", "198.19.0.60"});
  pingstore::SetTargets(slow);
  Start({{"198.19.0.52", 2}});
  // The loop must already be pinging the old list; otherwise it might read only the new one and
  // the test would prove nothing.
  ASSERT_TRUE(resolving_.Recv().has_value());
  auto start = std::chrono::steady_clock::now();
  pingstore::SetTargets({{"new", "", "", "198.19.0.52"}});
  // The abandoned pass returns no results, so Run sends no frame for it and skips the pause; the
  // first frame is the new list's, without EndPause.
  EXPECT_EQ(NextFrame(), (Frame{{"new", 2}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(PingLoopTest, StopEndsAStalledResolutionAndThePause) {
  pingstore::SetTargets({{"slow", "", "", "stall"}});
  Start({});
  ASSERT_TRUE(resolving_.Recv().has_value());
  loop_->Stop();
  EXPECT_TRUE(done_.WaitFor(20s));
  EXPECT_NE(log_->All().find("INFO: PING: stopped"), std::string::npos);

  // And in a pause (the fake clock never moves here).
  loop_.reset();
  done_.Wait();
  pingstore::SetTargets({});
  Start({});
  EXPECT_EQ(NextFrame(), Frame{});
  ASSERT_TRUE(clock_.WaitForTimers(1));
  loop_->Stop();
  EXPECT_TRUE(done_.WaitFor(20s));
}

TEST_F(PingLoopTest, NoPositiveIntervalMeansNoPasses) {
  pingstore::SetTargets({{"a", "A", "", "198.19.0.50"}});
  Start({{"198.19.0.50", 3}}, 0);
  // Checking for frames before the loop has read its interval would pass trivially, so the error
  // line is awaited first.
  testkit::WaitUntil([&] { return log_->All().find("ERROR: PING:") != std::string::npos; });
  EXPECT_NE(log_->All().find("ERROR: PING: SPEED_PING_INTERVAL_MILLIS is not a positive number"),
            std::string::npos);
  EXPECT_FALSE(frames_.TryRecv().has_value());
  // With interval 0 Run does not return by itself: it waits for its context to end, which Stop
  // brings about.
  loop_->Stop();
  EXPECT_TRUE(done_.WaitFor(20s));
}

TEST_F(PingLoopTest, TenThousandBadTargetsOneFrameAndAFewLogLines) {
  std::vector<PingTarget> many;
  for (int i = 0; i < 10000; ++i)
    many.push_back({std::to_string(i), "t\n" + std::to_string(i), "", std::string(10240, 'x')});
  pingstore::SetTargets(many);
  Start({});
  Frame f = NextFrame();
  ASSERT_EQ(f.size(), 10000u);
  EXPECT_EQ(f[9999], (PingResult{"9999", -1}));
  int warnings = 0;
  for (const auto& line : log_->Lines())
    if (line.rfind("WARNING: PING: Invalid ping address", 0) == 0) {
      ++warnings;
      // The names hold a line feed and the addresses 10240 characters, yet each warning must stay
      // one short line.
      EXPECT_LT(line.size(), 1200u);
      EXPECT_EQ(line.find('\n'), std::string::npos);
    }
  // Of 10000 failures 5 are written one by one, which leaves 10000 - 5 = 9995 for the closing
  // summary.
  EXPECT_EQ(warnings, 5);
  EXPECT_NE(log_->All().find("WARNING: PING: 9995 more invalid ping addresses in this pass"),
            std::string::npos);
}

}  // namespace
}  // namespace tv::ping
