/*
 * Runs the service's start steps one after another over one shared context, and stops whatever
 * those steps have published. Start puts run on a background task, so Stop may come from another
 * thread while run is still at work. The two meet only in the handles kept by setWayspanInstance
 * and setServer, each under its own mutex; Stop copies a handle out under the lock and calls it
 * after letting go. Both handles are called in tasks of their own, which Stop leaves behind when
 * their bound passes.
 */
#include "daemon/service/program.h"

#include <thread>

#include "daemon/logger/log.h"
#include "kit/chan.h"
#include "kit/format.h"
#include "kit/waitgroup.h"

namespace tv::service {

// The constructor is private, so make_shared cannot reach it; the object must be owned by a
// shared_ptr because Start calls shared_from_this.
std::shared_ptr<Program> Program::Create(const Startup& startup, RunSteps steps,
                                         ProgramOptions options) {
  return std::shared_ptr<Program>(new Program(startup, std::move(steps), std::move(options)));
}

Program::Program(const Startup& startup, RunSteps steps, ProgramOptions options)
    : startup_(startup), steps_(std::move(steps)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = &SystemClock();
  if (!options_.fatal) options_.fatal = [](const std::string& text) { logger::PanicText(text); };
}

void Program::Start() {
  // The task keeps the program alive: a stop may come, and the process end, while run works.
  auto self = shared_from_this();
  Go([self] { self->run(); });
}

// Returns true to go on, which covers an empty step and a logged failure. With a fatal_format, the
// error fills its verb: "boom" in "could not start API: %s" gives "could not start API: boom".
bool Program::RunStep(const char* name, const Step& step, RunContext& rc,
                      const char* fatal_format) {
  if (!step) return true;
  Error err = step(rc);
  if (!err) return true;
  if (!fatal_format) {
    // Non-fatal steps log their own failures; an error handed back is still worth a line.
    logger::Errorf("%s: %v", name, err);
    return true;
  }
  options_.fatal(Sprintf(fatal_format, err));
  return false;  // reached only where the fatal hook returns (tests)
}

void Program::run() {
  Context background = Context::Background(*options_.clock);
  auto [ctx, cancel] = WithCancel(background);
  RunContext rc{startup_, objects_, *this, ctx, cancel};
  struct Item {
    const char* name;
    // Refers into steps_, so building the table copies no step.
    const Step& step;
    const char* fatal;
  };
  const Item order[] = {
      {"createConfig", steps_.createConfig, nullptr},
      {"createSecrets", steps_.createSecrets, nullptr},
      {"createSpeedTestClassic", steps_.createSpeedTestClassic, nullptr},
      {"loadConfig", steps_.loadConfig, nullptr},
      {"loadSecrets", steps_.loadSecrets, "Couldn't get machine id: %v"},
      {"createGeneral", steps_.createGeneral, nullptr},
      {"createWayspan", steps_.createWayspan, nullptr},
      {"publishWayspan", steps_.publishWayspan, nullptr},
      {"sweepOrphanedTunnels", steps_.sweepOrphanedTunnels, nullptr},
      {"createApi", steps_.createApi, nullptr},
      {"initializeInterfaceData", steps_.initializeInterfaceData, nullptr},
      {"createAuthenticator", steps_.createAuthenticator, "failed to initialize daemon auth: %v"},
      {"serveAuthenticator", steps_.serveAuthenticator, nullptr},
      {"startApi", steps_.startApi, "could not start API: %s"},
      {"startPingLoop", steps_.startPingLoop, nullptr},
  };
  for (const Item& item : order)
    if (!RunStep(item.name, item.step, rc, item.fatal)) break;
  {
    // Set after a fatal break too, so WaitRun reports that run has ended, not that it succeeded.
    // Setting it under the mutex keeps a waiter from missing the notification.
    std::lock_guard l(runMu_);
    runDone_ = true;
  }
  runCv_.notify_all();
}

bool Program::WaitRun(Duration limit) {
  std::unique_lock l(runMu_);
  return runCv_.wait_for(l, limit, [&] { return runDone_; });
}

void Program::setWayspanInstance(std::shared_ptr<void> manager, std::function<void()> stopWayspan) {
  // Manager and stop function change under one exclusive lock, so the stop cannot pair one with an
  // older other.
  std::unique_lock l(wayspanInstanceMu_);
  wayspanInstance_ = std::move(manager);
  stopWayspan_ = std::move(stopWayspan);
}

void Program::setServer(std::function<Error(const Context&)> shutdown) {
  std::lock_guard l(serverMu_);
  server_ = std::move(shutdown);
}

// Does not wait for run or cancel it. With the default bounds the last two steps take about 20 + 2
// = 22 s at most, within the 40 s that the "stop" command waits; stopPingLoop runs here without a
// bound.
void Program::Stop() {
  logger::Info("Service stopping...");
  if (startup_.logger) startup_.logger->StopCronJob();
  if (steps_.stopPingLoop) steps_.stopPingLoop();
  stopWayspanOnShutdown();
  shutdownServer();
  logger::Info("Service stopped");
}

void Program::stopWayspanOnShutdown() {
  std::function<void()> stop;
  {
    std::shared_lock l(wayspanInstanceMu_);
    if (wayspanInstance_) stop = stopWayspan_;
  }
  if (!stop) {
    logger::Warning("Wayspan is not initialized, skipping shutdown");
    return;
  }
  // Room for the signal, so that a stop that ends after the bound never blocks.
  Chan<Unit> done(1);
  // Captures by value, because the task may outlive this call.
  Go([stop, done] {
    stop();
    done.TrySend(Unit{});
  });
  auto [bound, release] =
      WithTimeout(Context::Background(*options_.clock), options_.bounds.wayspan);
  std::optional<Unit> got;
  // Index 1 means the bound fired; the extra TryRecv drops the warning when the stop finished at
  // the same moment.
  if (Select(OnRecv(done, got), OnDone(bound)) == 1 && !done.TryRecv())
    logger::Warning("Wayspan stop timed out");
  release();
}

void Program::shutdownServer() {
  std::function<Error(const Context&)> shutdown;
  {
    std::lock_guard l(serverMu_);
    shutdown = server_;
  }
  if (!shutdown) return;
  auto [deadline, release] =
      WithTimeout(Context::Background(*options_.clock), options_.bounds.http);
  // The shutdown honours the deadline; it runs apart so that one that does not is cut there too.
  Chan<Error> result(1);
  Go([shutdown, deadline = deadline, result] { result.TrySend(shutdown(deadline)); });
  std::optional<Error> got;
  Error err;
  if (Select(OnRecv(result, got), OnDone(deadline)) == 0) {
    err = got ? *got : Error();
  } else {
    // Both may be ready together: prefer what the server said.
    auto late = result.TryRecv();
    // With no late answer, the context's own error is logged as the result.
    err = late ? *late : deadline.Err();
  }
  if (err) logger::Errorf("HTTP server shutdown error: %v", err);
  release();
}

}  // namespace tv::service
