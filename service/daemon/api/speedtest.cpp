/*
 * Runs speed tests one at a time and turns the values an engine delivers over channels into client
 * frames. A start cancels the run before it, makes a new id, context and channels under
 * speedRunningMutex_, and launches an engine task and a relay task that share them. Old tasks may
 * still be winding down beside the new ones, so relays send through Emit, which checks id and
 * cancel flag under framesMu_ and drops frames of a run that is no longer current. Engines signal
 * the end of a phase by closing its channel.
 */
#include "daemon/api/speedtest.h"

#include "daemon/api/websocket.h"
#include "daemon/logger/log.h"
#include "daemon/util/util.h"

namespace tv::api {
namespace {

const std::string kInetDown = "inet_down";
const std::string kInetUp = "inet_up";
const std::string kDirectDown = "direct_down";
const std::string kDirectUp = "direct_up";

class serviceSpeedEngine : public SpeedEngine {
 public:
  serviceSpeedEngine(std::shared_ptr<speedtest::svc::SpeedTestClassic> classic,
                     speedtest::svc::GatewayLookup gateway)
      : classic_(std::move(classic)), gateway_(std::move(gateway)) {}

  Error Run(const Context& ctx, InitChan init, SpeedChan down, SpeedChan up) override {
    return classic_->Run(ctx, init, down, up);
  }
  void RunThroughput(const Context& ctx, SpeedChan down) override {
    speedtest::svc::RunThroughput(ctx, down, gateway_);
  }
  void RunDirect(const Context& ctx, InitChan init, SpeedChan localDown, SpeedChan localUp,
                 SpeedChan down, SpeedChan up) override {
    speedtest::svc::RunDirect(ctx, init, localDown, localUp, down, up);
  }
  void RecordSpeeds(std::optional<int64_t> down, std::optional<int64_t> up) override {
    // A phase without values arrives as an empty optional and leaves its setter uncalled, so no
    // zero is recorded for it.
    if (down) classic_->SetDownloadSpeed(*down);
    if (up) classic_->SetUploadSpeed(*up);
  }
  Error ReportResult(const Context& ctx) override {
    auto r = classic_->ReportResult(ctx);
    return r.ok() ? Error() : r.error();
  }

 private:
  std::shared_ptr<speedtest::svc::SpeedTestClassic> classic_;
  speedtest::svc::GatewayLookup gateway_;
};

Response EmptyObject() {
  Response r{200, "{}", {}};
  r.Set("Content-Type", "application/json");
  return r;
}

// Receives the rest of a channel and drops it, so that an engine never waits on a relay that
// has stopped sending frames.
void Drain(const SpeedChan& c) {
  // Recv yields an empty optional only at the channel's end; a speed of 0 is still a value and
  // does not stop the loop. The channel must get closed, or this waits for ever.
  while (c.Recv()) {
  }
}

}  // namespace

std::shared_ptr<SpeedEngine> ServiceSpeedEngine(
    std::shared_ptr<speedtest::svc::SpeedTestClassic> classic,
    speedtest::svc::GatewayLookup gateway) {
  return std::make_shared<serviceSpeedEngine>(std::move(classic), std::move(gateway));
}

SpeedFrames WebSocketSpeedFrames(std::shared_ptr<WebSocketHub> hub) {
  // Filled by position, so the order must match the fields of SpeedFrames. Each function holds its
  // own share of the hub and keeps it alive.
  return {
      [hub](const util::SpeedTestInitialInfo& info) { hub->SendSpeedStarted(info); },
      [hub](const std::string& stage) { hub->SendSpeedStage(stage); },
      [hub](const std::string& stage, int64_t speed) { hub->SendSpeedProgress(stage, speed); },
      [hub](const std::vector<int64_t>& downs, const std::vector<int64_t>& ups) {
        hub->SendSpeedFinished(downs, ups);
      },
  };
}

SpeedTests::SpeedTests(std::shared_ptr<SpeedEngine> engine, SpeedFrames frames,
                       std::function<bool()> appRunning)
    : engine_(std::move(engine)),
      frames_(std::move(frames)),
      appRunning_(appRunning ? std::move(appRunning) : [] { return util::AppRunningCheck(); }) {}

void SpeedTests::cancelTestIfRunning() {
  if (!speedRunning_) {
    logger::Debug("Speed: speedtest is not running, nothing to cancel");
    return;
  }
  logger::Info("Speed: canceling speedtest");
  {
    // Taking framesMu_ waits out a frame that is being sent. The flag is set before the context is
    // cancelled: the other way round, an engine could close its channel and the relay would still
    // announce the next stage.
    std::lock_guard f(framesMu_);
    speedCancel_ = true;
  }
  if (speedCancelFn_) speedCancelFn_();
  logger::Info("Speed: cancel signal sent");
}

SpeedTests::Run SpeedTests::initSpeedTestData() {
  Run run;
  {
    // The flag and the id change under one lock. If run 1 was cancelled and the flag were cleared
    // while the id was still 1, Emit would let frames of run 1 through again.
    std::lock_guard f(framesMu_);
    speedCancel_ = false;
    run.id = ++speedRunId_;
  }
  speedRunning_ = true;
  std::tie(speedCtx_, speedCancelFn_) = WithCancel(Context::Background());
  run.ctx = speedCtx_;
  run.init = InitChan(0);
  run.down = SpeedChan(5);
  run.up = SpeedChan(5);
  return run;
}

SpeedTests::Run SpeedTests::Begin(const char* message) {
  // Held over both the cancel and the new run, so of two simultaneous starts the later one finds
  // the earlier and cancels it. The old tasks are not waited for.
  std::lock_guard l(speedRunningMutex_);
  cancelTestIfRunning();
  logger::Info(message);
  return initSpeedTestData();
}

void SpeedTests::EndRun(int64_t id) {
  std::lock_guard l(speedRunningMutex_);
  // A relay may finish after its successor has started: when run 1 ends while the id is already 2,
  // the flag belongs to run 2 and stays set.
  if (speedRunId_.load() == id) speedRunning_ = false;
}

void SpeedTests::RelaySpeeds(const Run& run, const SpeedChan& c, const std::string& stage,
                             std::vector<int64_t>* series) {
  while (auto v = c.Recv()) {
    // Goes on receiving when the run is no longer current, so that an engine blocked in a send can
    // reach its end. Values that were not sent stay out of the series.
    if (!Emit(run.id, [&] { frames_.progress(stage, *v); })) continue;
    if (series) series->push_back(*v);
  }
}

void SpeedTests::StartClassic() {
  Run run = Begin("Speed: starting classic speedtest");
  // Each task holds a share of the object, which keeps it alive until they end. The object must
  // already be owned by a shared_ptr, or shared_from_this throws.
  auto self = shared_from_this();
  tasks_.Go([self, run] { (void)self->engine_->Run(run.ctx, run.init, run.down, run.up); });
  tasks_.Go([self, run] { self->classicRelay(run); });
}

void SpeedTests::classicRelay(Run run) {
  // An engine that fails closes this channel without a value; clients then still get a started
  // frame, with an empty record.
  util::SpeedTestInitialInfo info = run.init.Recv().value_or(util::SpeedTestInitialInfo{});
  Emit(run.id, [&] { frames_.started(info); });
  Emit(run.id, [&] { frames_.stage(kInetDown); });
  std::vector<int64_t> downs, ups;
  RelaySpeeds(run, run.down, kInetDown, &downs);
  Emit(run.id, [&] { frames_.stage(kInetUp); });
  RelaySpeeds(run, run.up, kInetUp, &ups);
  Emit(run.id, [&] {
    frames_.finished(util::AggregateSeriesToPointNum(downs, kSpeedSeriesPoints),
                     util::AggregateSeriesToPointNum(ups, kSpeedSeriesPoints));
  });
  // An empty series has no back(), hence the checks. This and the report are not tied to Emit: a
  // cancelled run still records the last value it sent and reports with its cancelled context.
  engine_->RecordSpeeds(downs.empty() ? std::nullopt : std::optional(downs.back()),
                        ups.empty() ? std::nullopt : std::optional(ups.back()));
  if (Error e = engine_->ReportResult(run.ctx))
    logger::Errorf("Speed: error reporting results: %s", e);
  EndRun(run.id);
}

void SpeedTests::StartThroughput() {
  Run run = Begin("Speed: starting throughput speedtest");
  auto self = shared_from_this();
  tasks_.Go([self, run] { self->engine_->RunThroughput(run.ctx, run.down); });
  // Sent before the relay task exists, so it precedes every progress frame of the run although the
  // engine is already working.
  Emit(run.id, [&] { frames_.started(util::SpeedTestInitialInfo{}); });
  tasks_.Go([self, run] { self->throughputRelay(run); });
}

void SpeedTests::throughputRelay(Run run) {
  while (auto v = run.down.Recv()) {
    if (!appRunning_()) {
      std::lock_guard l(speedRunningMutex_);
      cancelTestIfRunning();
      break;
    }
    if (!Emit(run.id, [&] { frames_.progress(kInetDown, *v); })) break;
  }
  // The engine ends with its cancelled context; what it still sends is dropped.
  Drain(run.down);
}

void SpeedTests::StartDirect() {
  Run run = Begin("Speed: starting direct speedtest");
  SpeedChan localDown(5), localUp(5);
  auto self = shared_from_this();
  tasks_.Go([self, run, localDown, localUp] {
    self->engine_->RunDirect(run.ctx, run.init, localDown, localUp, run.down, run.up);
  });
  tasks_.Go([self, run, localDown, localUp] { self->directRelay(run, localDown, localUp); });
}

void SpeedTests::directRelay(Run run, SpeedChan localDown, SpeedChan localUp) {
  // The direct engine here delivers nothing and closes nothing: every wait also ends with the
  // run, which the next start or a cancel ends.
  std::optional<util::SpeedTestInitialInfo> info;
  // Select returns the position of the case that was ready, so 1 means the run's context has
  // ended.
  if (Select(OnRecv(run.init, info), OnDone(run.ctx)) == 1) return EndRun(run.id);
  Emit(run.id, [&] { frames_.started(info.value_or(util::SpeedTestInitialInfo{})); });
  std::vector<int64_t> downs, ups;
  const std::pair<const std::string*, SpeedChan> stages[] = {
      {&kDirectDown, localDown}, {&kDirectUp, localUp}, {&kInetDown, run.down}, {&kInetUp, run.up}};
  for (const auto& [stage, c] : stages) {
    Emit(run.id, [&] { frames_.stage(*stage); });
    for (;;) {
      std::optional<int64_t> v;
      if (Select(OnRecv(c, v), OnDone(run.ctx)) == 1) return EndRun(run.id);
      // An empty value without a finished context means the channel was closed, which moves on to
      // the next stage.
      if (!v) break;
      if (!Emit(run.id, [&] { frames_.progress(*stage, *v); })) continue;
      // Compares addresses, which works because the table points at the constants themselves. Only
      // the two direct series go into the finished frame; the inet values are sent as progress
      // alone.
      if (stage == &kDirectDown) downs.push_back(*v);
      if (stage == &kDirectUp) ups.push_back(*v);
    }
  }
  Emit(run.id, [&] {
    frames_.finished(util::AggregateSeriesToPointNum(downs, kSpeedSeriesPoints),
                     util::AggregateSeriesToPointNum(ups, kSpeedSeriesPoints));
  });
  EndRun(run.id);
}

void SpeedTests::Cancel() {
  std::lock_guard l(speedRunningMutex_);
  cancelTestIfRunning();
}

bool SpeedTests::WaitIdle(Duration limit) {
  // Cancels nothing itself. The group also holds the tasks of superseded runs, so a true result
  // covers those as well.
  return tasks_.WaitFor(limit);
}

bool SpeedTests::Running() {
  std::lock_guard l(speedRunningMutex_);
  return speedRunning_;
}

Error speedRouter(Router& router, std::shared_ptr<SpeedTests> tests) {
  auto route = [&](const char* path, void (SpeedTests::*start)()) {
    // The handler shares ownership of the tests and answers as soon as the method returns, which
    // for a start is after its tasks are launched.
    return router.Handle("POST", path, [tests, start](const Request&) {
      ((*tests).*start)();
      return EmptyObject();
    });
  };
  return Join({
      route("/speed/classic", &SpeedTests::StartClassic),
      route("/speed/throughput", &SpeedTests::StartThroughput),
      route("/speed/direct", &SpeedTests::StartDirect),
      route("/speed/cancel", &SpeedTests::Cancel),
  });
}

}  // namespace tv::api
