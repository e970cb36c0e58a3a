// The speed tests' orchestration: frames in order and shape from what an engine delivers, one
// test at a time, cancel, the throughput test's application check, the direct test's end, and a
// WebSocket client that stops reading during a test.
#include "daemon/api/speedtest.h"

#include <gtest/gtest.h>

#include <mutex>

#include "daemon/api/api_fixture.h"
#include "daemon/api/websocket.h"
#include "kit/json.h"
#include "lab/speedtest/test_probes.h"

namespace tv::api {
namespace {

using namespace apitest;

// An engine that the test scripts: what each test delivers, and what the relays ask of it.
class FakeEngine : public SpeedEngine {
 public:
  std::optional<util::SpeedTestInitialInfo> info;
  std::vector<int64_t> downs, ups;
  std::atomic<bool> waitForCancel{false};  // the classic test stops after its first value
  std::atomic<int> throughputSent{0};

  Error Run(const Context& ctx, InitChan init, SpeedChan down, SpeedChan up) override {
    ++runs;
    // Taken when the run starts: the test clears it for a later run while this one still works.
    const bool stopAfterFirst = waitForCancel;
    if (info) init.Send(*info);
    init.Close();
    for (int64_t v : downs) {
      down.Send(v);
      if (stopAfterFirst) {
        std::optional<Unit> done;
        Select(OnRecv(ctx.Done(), done));
        break;
      }
    }
    down.Close();
    if (!ctx.Err())
      for (int64_t v : ups) up.Send(v);
    up.Close();
    return {};
  }
  void RunThroughput(const Context& ctx, SpeedChan down) override {
    for (int64_t v = 0; !ctx.Err(); v += 1000) {
      down.Send(v);
      ++throughputSent;
    }
    down.Close();
  }
  void RunDirect(const Context&, InitChan, SpeedChan, SpeedChan, SpeedChan, SpeedChan) override {}
  void RecordSpeeds(std::optional<int64_t> down, std::optional<int64_t> up) override {
    std::lock_guard l(mu);
    recorded = {down, up};
  }
  Error ReportResult(const Context& ctx) override {
    std::lock_guard l(mu);
    ++reports;
    reportCancelled = static_cast<bool>(ctx.Err());
    return NewError("not reporting results in development");
  }

  std::mutex mu;
  std::atomic<int> runs{0};
  std::pair<std::optional<int64_t>, std::optional<int64_t>> recorded;
  int reports = 0;
  bool reportCancelled = false;
};

// Frames as "<type> <payload JSON>" lines.
class FrameLog {
 public:
  SpeedFrames Frames() {
    return {
        [this](const util::SpeedTestInitialInfo& i) { Add("speed_started", json::Encode(i)); },
        [this](const std::string& s) { Add("speed_stage", s); },
        [this](const std::string& s, int64_t v) {
          Add("speed_progress", s + " " + std::to_string(v));
        },
        [this](const std::vector<int64_t>& d, const std::vector<int64_t>& u) {
          Add("speed_finished", json::Encode(SpeedTestResult{d, u}));
        },
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.starts_with(prefix);
    return n;
  }

 private:
  void Add(const std::string& type, const std::string& payload) {
    std::lock_guard l(mu_);
    lines_.push_back(type + " " + payload);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::vector<int64_t> Series(int n, int64_t first = 1) {
  std::vector<int64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

struct Rig {
  explicit Rig(std::function<bool()> appRunning = [] { return true; })
      : tests(std::make_shared<SpeedTests>(engine, log.Frames(), std::move(appRunning))) {}
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  FrameLog log;
  std::shared_ptr<SpeedTests> tests;
};

TEST(SpeedtestRelayTest, ClassicFramesInOrderWithThinnedSeries) {
  Rig r;
  util::SpeedTestInitialInfo info;
  info.PrimaryServer = {"Lab", "Prague", "Czechia", 35, 2};
  info.SecondaryServers.emplace();
  info.Ping = 35;
  info.Jitter = 2;
  r.engine->info = info;
  r.engine->downs = Series(120);
  r.engine->ups = Series(49, 1000);
  r.tests->StartClassic();
  ASSERT_TRUE(r.tests->WaitIdle(seconds(10)));
  auto lines = r.log.Lines();
  ASSERT_EQ(lines.size(), 1 + 1 + 120 + 1 + 49 + 1u);
  EXPECT_EQ(
      lines[0],
      R"(speed_started {"primaryServer":{"name":"Lab","city":"Prague","country":"Czechia","ping":35,"jitter":2},"secondaryServers":[],"ping":35,"jitter":2})");
  EXPECT_EQ(lines[1], "speed_stage inet_down");
  EXPECT_EQ(lines[2], "speed_progress inet_down 1");
  EXPECT_EQ(lines[121], "speed_progress inet_down 120");
  EXPECT_EQ(lines[122], "speed_stage inet_up");
  EXPECT_EQ(lines[123], "speed_progress inet_up 1000");
  // 120 values: 60 averages of pairs (rounded down); 49 values stay as they are.
  std::string downs, ups;
  for (int i = 0; i < 60; ++i) downs += (i ? "," : "") + std::to_string(2 * i + 1);
  for (int i = 0; i < 49; ++i) ups += (i ? "," : "") + std::to_string(1000 + i);
  EXPECT_EQ(lines.back(),
            "speed_finished {\"downValues\":[" + downs + "],\"upValues\":[" + ups + "]}");
  std::lock_guard l(r.engine->mu);
  EXPECT_EQ(r.engine->recorded.first, 120);
  EXPECT_EQ(r.engine->recorded.second, 1048);
  EXPECT_EQ(r.engine->reports, 1);
  EXPECT_FALSE(r.tests->Running());
}

TEST(SpeedtestRelayTest, AFailedEngineGivesTheEmptyRecordAndNullLists) {
  Rig r;
  r.tests->StartClassic();
  ASSERT_TRUE(r.tests->WaitIdle(seconds(10)));
  EXPECT_EQ(
      r.log.Lines(),
      (std::vector<std::string>{
          R"(speed_started {"primaryServer":{"name":"","city":"","country":"","ping":0,"jitter":0},"secondaryServers":null,"ping":0,"jitter":0})",
          "speed_stage inet_down",
          "speed_stage inet_up",
          R"(speed_finished {"downValues":null,"upValues":null})",
      }));
  std::lock_guard l(r.engine->mu);
  EXPECT_EQ(r.engine->recorded.first, std::nullopt) << "no value, no record";
  EXPECT_EQ(r.engine->reports, 1);
}

TEST(SpeedtestRelayTest, ASecondStartSilencesTheFirstAndCancelStopsFrames) {
  Rig r;
  r.engine->info = util::SpeedTestInitialInfo{};
  r.engine->downs = Series(3);
  r.engine->ups = Series(3);
  r.engine->waitForCancel = true;
  r.tests->StartClassic();
  ASSERT_TRUE(lab::Eventually([&] { return r.log.Count("speed_progress") == 1; }));
  r.engine->waitForCancel = false;
  r.tests->StartClassic();  // cancels the first
  ASSERT_TRUE(r.tests->WaitIdle(seconds(10)));
  auto lines = r.log.Lines();
  // First run: started, stage, one value; second run: everything, ending with its finish.
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  ASSERT_EQ(lines.size(), 3 + 1 + 1 + 3 + 1 + 3 + 1u) << all;
  EXPECT_EQ(lines[3].rfind("speed_started", 0), 0u);
  EXPECT_EQ(r.log.Count("speed_finished"), 1u);
  EXPECT_EQ(lines.back(), R"(speed_finished {"downValues":[1,2,3],"upValues":[1,2,3]})");
  EXPECT_FALSE(r.tests->Running());

  // Cancel mid-download: no finish, the report still asked for, with the cancelled context.
  Rig c;
  c.engine->info = util::SpeedTestInitialInfo{};
  c.engine->downs = Series(3);
  c.engine->waitForCancel = true;
  c.tests->StartClassic();
  ASSERT_TRUE(lab::Eventually([&] { return c.log.Count("speed_progress") == 1; }));
  c.tests->Cancel();
  ASSERT_TRUE(c.tests->WaitIdle(seconds(10)));
  EXPECT_EQ(c.log.Count("speed_finished"), 0u);
  EXPECT_EQ(c.log.Count("speed_stage"), 1u);
  std::lock_guard l(c.engine->mu);
  EXPECT_EQ(c.engine->reports, 1);
  EXPECT_TRUE(c.engine->reportCancelled);
  EXPECT_EQ(c.engine->recorded.first, 1);
  // A cancel with nothing running changes nothing.
  c.tests->Cancel();
  EXPECT_FALSE(c.tests->Running());
}

TEST(SpeedtestRelayTest, ThroughputStopsWhenTheDesktopApplicationIsGone) {
  std::atomic<bool> running{true};
  Rig r([&] { return running.load(); });
  r.tests->StartThroughput();
  ASSERT_TRUE(lab::Eventually([&] { return r.log.Count("speed_progress") >= 5; }));
  running = false;
  ASSERT_TRUE(r.tests->WaitIdle(seconds(10))) << "the engine was not stopped";
  auto lines = r.log.Lines();
  EXPECT_EQ(
      lines[0],
      R"(speed_started {"primaryServer":{"name":"","city":"","country":"","ping":0,"jitter":0},"secondaryServers":null,"ping":0,"jitter":0})");
  EXPECT_EQ(lines[1], "speed_progress inet_down 0");
  EXPECT_EQ(r.log.Count("speed_stage"), 0u);
  EXPECT_EQ(r.log.Count("speed_finished"), 0u);
  const size_t frames = lines.size();
  EXPECT_EQ(r.log.Lines().size(), frames) << "frames after the stop";
}

TEST(SpeedtestRelayTest, TheDirectTestSendsNothingAndEndsWithTheNextStart) {
  Rig r;
  r.tests->StartDirect();
  EXPECT_FALSE(r.tests->WaitIdle(milliseconds(100))) << "waits for a value that never comes";
  EXPECT_TRUE(r.tests->Running());
  r.engine->info = util::SpeedTestInitialInfo{};
  r.tests->StartClassic();
  ASSERT_TRUE(r.tests->WaitIdle(seconds(10)));
  EXPECT_EQ(r.log.Count("speed_started"), 1u);
  EXPECT_EQ(r.log.Count("speed_finished"), 1u);
  EXPECT_FALSE(r.tests->Running());
}

// A client that stops reading during a test: the write limit drops it, the test runs to its end
// and no sender waits for ever.
class SpeedOverWebSocket : public ApiFixture {
 protected:
  void ConfigureRoutes(Router& r) override {
    engine_->info = util::SpeedTestInitialInfo{};
    engine_->downs = Series(200000, 1000000000);
    engine_->ups = Series(10);
    tests_ = std::make_shared<SpeedTests>(engine_, WebSocketSpeedFrames(api_->hub()),
                                          [] { return true; });
    ASSERT_FALSE(speedRouter(r, tests_));
  }
  // POST path through the API as the pages send it: status, content type and body.
  std::string Post(const std::string& path) {
    tcp::socket s(ioc_);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), api_->port()));
    beast::http::request<beast::http::string_body> req{beast::http::verb::post, path, 11};
    req.set(beast::http::field::host, "127.0.0.1");
    req.set("X-Tivoran-Client", "1");
    req.set(beast::http::field::authorization, "Bearer " + kToken);
    req.prepare_payload();
    beast::http::write(s, req);
    beast::flat_buffer b;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(s, b, res);
    return std::to_string(res.result_int()) + " " +
           std::string(res[beast::http::field::content_type]) + " " + res.body();
  }
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::shared_ptr<SpeedTests> tests_;
};

TEST_F(SpeedOverWebSocket, AClientThatStopsReadingHoldsNothingUp) {
  hub().SetWriteLimit(200ms);
  auto reader = Dial();
  EXPECT_EQ(Post("/speed/classic"), "200 application/json {}");
  // Read one frame, then never again: the frames fill every buffer between the two ends.
  EXPECT_EQ(Read(*reader).rfind("{\"type\":\"speed_started\"", 0), 0u);
  // A run held up by the stalled client would never end.
  ASSERT_TRUE(tests_->WaitIdle(seconds(90)));
  EXPECT_TRUE(testkit::WaitUntil([&] { return hub().OpenConnections() == 0; }))
      << "the stalled client was not dropped";
  {
    std::lock_guard l(engine_->mu);
    EXPECT_EQ(engine_->recorded.first, 1000199999) << "the test ran to its end";
  }
  EXPECT_EQ(Post("/speed/cancel"), "200 application/json {}");
  EXPECT_EQ(Post("/speed/direct"), "200 application/json {}");
  EXPECT_EQ(Post("/speed/cancel"), "200 application/json {}");
  EXPECT_TRUE(tests_->WaitIdle(seconds(10)));
}

}  // namespace
}  // namespace tv::api
