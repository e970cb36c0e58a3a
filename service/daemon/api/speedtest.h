// The /speed route group: one speed test at a time, each with its run id and cancellable
// context, and the relay tasks that turn what the test engines deliver into "speed_started",
// "speed_stage", "speed_progress" and "speed_finished" frames.
//
//   auto tests = std::make_shared<tv::api::SpeedTests>(tv::api::ServiceSpeedEngine(classic, gw),
//                                                      tv::api::WebSocketSpeedFrames(api.hub()));
//   tv::api::speedRouter(api.router(), tests);
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/api/router.h"
#include "daemon/api/websocket.h"
#include "daemon/speedtest/speedtest.h"
#include "kit/context.h"
#include "kit/waitgroup.h"

namespace tv::api {

using speedtest::svc::InitChan;
using speedtest::svc::SpeedChan;

// The test engines as the relays use them.
class SpeedEngine {
 public:
  virtual ~SpeedEngine() = default;
  virtual Error Run(const Context& ctx, InitChan init, SpeedChan down, SpeedChan up) = 0;
  virtual void RunThroughput(const Context& ctx, SpeedChan down) = 0;
  virtual void RunDirect(const Context& ctx, InitChan init, SpeedChan localDown, SpeedChan localUp,
                         SpeedChan down, SpeedChan up) = 0;
  // The last values of a classic test's phases, for its report.
  virtual void RecordSpeeds(std::optional<int64_t> down, std::optional<int64_t> up) = 0;
  virtual Error ReportResult(const Context& ctx) = 0;
};

// The service's engines: the classic test object and the throughput test's gateway.
std::shared_ptr<SpeedEngine> ServiceSpeedEngine(
    std::shared_ptr<speedtest::svc::SpeedTestClassic> classic,
    speedtest::svc::GatewayLookup gateway);

// Where the relays send their frames: the WebSocket hub's senders, or a test's own.
struct SpeedFrames {
  std::function<void(const util::SpeedTestInitialInfo&)> started;
  std::function<void(const std::string& stage)> stage;
  std::function<void(const std::string& stage, int64_t speed)> progress;
  std::function<void(const std::vector<int64_t>& downs, const std::vector<int64_t>& ups)> finished;
};
SpeedFrames WebSocketSpeedFrames(std::shared_ptr<WebSocketHub> hub);

// The speed tests of the process: at most one runs; a start cancels the one before.
class SpeedTests : public std::enable_shared_from_this<SpeedTests> {
 public:
  SpeedTests(std::shared_ptr<SpeedEngine> engine, SpeedFrames frames,
             std::function<bool()> appRunning = nullptr);

  void StartClassic();
  void StartThroughput();
  void StartDirect();
  void Cancel();

  // Waits (real time) until every engine and relay task has ended; true when they have.
  bool WaitIdle(Duration limit);
  bool Running();

 private:
  struct Run {
    int64_t id = 0;
    Context ctx = Context::Background();
    InitChan init;
    SpeedChan down, up;
  };
  void cancelTestIfRunning();  // speedRunningMutex_ held
  Run initSpeedTestData();     // speedRunningMutex_ held
  // Cancels the run before, logs `message` and makes the new run, under the lock.
  Run Begin(const char* message);
  bool Current(int64_t id) const { return !speedCancel_.load() && speedRunId_.load() == id; }
  // Sends a frame of run `id` only while that run is current. A start or a cancel changes what
  // is current under the same lock, so once it returns no frame of an earlier run goes out.
  template <class F>
  bool Emit(int64_t id, F&& send) {
    std::lock_guard l(framesMu_);
    if (!Current(id)) return false;
    send();
    return true;
  }
  void EndRun(int64_t id);
  // Receives `c` to its end, sending progress frames of `stage` while the run is current.
  void RelaySpeeds(const Run& run, const SpeedChan& c, const std::string& stage,
                   std::vector<int64_t>* series);
  void classicRelay(Run run);
  void throughputRelay(Run run);
  void directRelay(Run run, SpeedChan localDown, SpeedChan localUp);

  std::shared_ptr<SpeedEngine> engine_;
  SpeedFrames frames_;
  std::function<bool()> appRunning_;

  std::mutex speedRunningMutex_;
  std::mutex framesMu_;  // taken after speedRunningMutex_ when both are held
  bool speedRunning_ = false;
  std::atomic<bool> speedCancel_{false};
  std::atomic<int64_t> speedRunId_{0};
  Context speedCtx_ = Context::Background();
  CancelFunc speedCancelFn_;
  WaitGroup tasks_;
};

// The series of a finished test are thinned to about this many points.
inline constexpr int64_t kSpeedSeriesPoints = 50;

// POST /speed/classic, /speed/throughput, /speed/direct, /speed/cancel: each answers 200 {} at
// once; the test's course is told by frames only.
Error speedRouter(Router& router, std::shared_ptr<SpeedTests> tests);

}  // namespace tv::api
