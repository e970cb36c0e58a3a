/*
 * Checks the start order, the stop order, environment file loading and the command line, with
 * steps, handles and a service manager made up here. The fixture captures the log and the fatal
 * texts, so most tests compare exact lines. Tests that need no overlap call run directly and then
 * Stop; the others use Start or a second thread, with channels or a fake clock to fix the moment
 * at which the two sides meet.
 */
#include "daemon/service/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/logger/capture.h"
#include "daemon/logger/log.h"
#include "daemon/service/entry.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::service {
namespace {

// Keeps the lines logged while it is active, as "LEVEL: text".
using Capture = logger::CaptureLogger;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the process-wide logger, which is why TearDown has to install another one: later
    // tests would otherwise go on logging into this capture.
    logger::SetActive(capture_);
    startup_.base = "/srv/base";
    startup_.connectionsConfigurationFile = "/srv/base/service.json";
    // The order is environment, then version: createSpeedTestClassic below reports them as
    // "1.2.3-staging".
    startup_.build = {"staging", "1.2.3", "true"};
  }
  void TearDown() override { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }

  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  Startup startup_;
  std::vector<std::string> fatal_;
  ProgramOptions Options(Clock* clock = &SystemClock()) {
    ProgramOptions o;
    o.clock = clock;
    // Records and returns, so RunStep goes on to return false and the order ends there. The hook
    // holds the fixture's address, so a run must be over before the fixture goes.
    o.fatal = [this](const std::string& text) { fatal_.push_back(text); };
    return o;
  }
};

// Every step, recording its name; the steps hand objects along through RunContext.
RunSteps Recording(std::vector<std::string>& seen) {
  RunSteps s;
  // Makes a plain step that only notes its name. The vector is held by reference and must outlive
  // the steps.
  auto rec = [&seen](const char* name) {
    return [&seen, name](RunContext&) -> Error {
      seen.push_back(name);
      return {};
    };
  };
  s.createConfig = [&seen](RunContext& rc) -> Error {
    seen.push_back("createConfig");
    // Stored under the type std::string; createSecrets fetches it by that type, and the path in
    // its recorded entry shows that the object was handed on.
    rc.objects.Put(std::make_shared<std::string>(rc.startup.connectionsConfigurationFile));
    return {};
  };
  s.createSecrets = [&seen](RunContext& rc) -> Error {
    // Dereferences without a null check, so it relies on createConfig having run before it.
    seen.push_back("createSecrets:" + *rc.objects.Get<std::string>());
    return {};
  };
  s.createSpeedTestClassic = [&seen](RunContext& rc) -> Error {
    seen.push_back("createSpeedTestClassic:" + rc.startup.build.version + "-" +
                   rc.startup.build.environment);
    return {};
  };
  s.loadConfig = rec("loadConfig");
  s.loadSecrets = rec("loadSecrets");
  s.createGeneral = rec("createGeneral");
  s.createWayspan = [&seen](RunContext& rc) -> Error {
    // The context of step 7 exists and is live here.
    seen.push_back(rc.ctx.Err() ? "createWayspan:ended" : "createWayspan:live");
    return {};
  };
  s.publishWayspan = rec("publishWayspan");
  s.sweepOrphanedTunnels = rec("sweepOrphanedTunnels");
  s.createApi = rec("createApi");
  s.initializeInterfaceData = rec("initializeInterfaceData");
  s.createAuthenticator = rec("createAuthenticator");
  s.serveAuthenticator = rec("serveAuthenticator");
  s.startApi = rec("startApi");
  s.startPingLoop = rec("startPingLoop");
  return s;
}

TEST_F(ProgramTest, StartOrder) {
  std::vector<std::string> seen;
  auto p = Program::Create(startup_, Recording(seen), Options());
  p->Start();
  // The vector is read only after run has ended, since the background task writes to it without a
  // lock.
  ASSERT_TRUE(p->WaitRun(std::chrono::seconds(10)));
  EXPECT_EQ(seen, (std::vector<std::string>{"createConfig", "createSecrets:/srv/base/service.json",
                                            "createSpeedTestClassic:1.2.3-staging", "loadConfig",
                                            "loadSecrets", "createGeneral", "createWayspan:live",
                                            "publishWayspan", "sweepOrphanedTunnels", "createApi",
                                            "initializeInterfaceData", "createAuthenticator",
                                            "serveAuthenticator", "startApi", "startPingLoop"}));
  EXPECT_TRUE(fatal_.empty());

  // A build without any package runs through and logs nothing of its own.
  auto empty = Program::Create(startup_, RunSteps{}, Options());
  empty->run();
  EXPECT_TRUE(capture_->Lines().empty());
}

TEST_F(ProgramTest, FatalStepsEndTheStartOrder) {
  struct Case {
    // A pointer to member, so one loop can replace a different step in each round.
    Step RunSteps::*step;
    std::string fatal;
    std::string last;  // the last step that ran
  } cases[] = {
      {&RunSteps::loadSecrets, "Couldn't get machine id: boom", "loadSecrets"},
      {&RunSteps::createAuthenticator, "failed to initialize daemon auth: boom",
       "createAuthenticator"},
      {&RunSteps::startApi, "could not start API: boom", "startApi"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    RunSteps steps = Recording(seen);
    // Reads as steps.*(c.step), because the plain dot binds tighter. The replacement still records
    // its name before failing, so it can be the last entry.
    steps.*c.step = [&seen, last = c.last](RunContext&) -> Error {
      seen.push_back(last);
      return NewError("boom");
    };
    // The fixture's list is shared by the rounds, and each comparison expects exactly one text.
    fatal_.clear();
    Program::Create(startup_, steps, Options())->run();
    EXPECT_EQ(fatal_, std::vector<std::string>{c.fatal});
    // The failing step being last shows that no later step was started.
    EXPECT_EQ(seen.back(), c.last);
  }

  // Any other step's failure is logged and the order goes on.
  std::vector<std::string> seen;
  RunSteps steps = Recording(seen);
  // This replacement records nothing, so loadConfig is absent from the list; that the order went
  // on is seen from startPingLoop at its end.
  steps.loadConfig = [](RunContext&) -> Error { return NewError("unreadable"); };
  fatal_.clear();
  Program::Create(startup_, steps, Options())->run();
  EXPECT_TRUE(fatal_.empty());
  EXPECT_EQ(seen.back(), "startPingLoop");
  // The whole log is this one line, so the three fatal rounds before it logged nothing: their
  // errors went to the hook alone.
  EXPECT_EQ(capture_->Lines(), std::vector<std::string>{"ERROR: loadConfig: unreadable"});
}

TEST_F(ProgramTest, StopBeforeAnythingWasCreated) {
  auto p = Program::Create(startup_, RunSteps{}, Options());
  // run is never called, so no handle is published. A missing VPN manager brings a warning, while
  // a missing server is passed over in silence.
  p->Stop();
  EXPECT_EQ(capture_->Lines(),
            (std::vector<std::string>{"INFO: Service stopping...",
                                      "WARNING: Wayspan is not initialized, skipping shutdown",
                                      "INFO: Service stopped"}));
}

// A manager and a server as their packages will publish them.
struct FakeWayspan {
  std::function<void()> onStop;
  // The one-argument setWayspanInstance calls a member of exactly this name. onStop must be set
  // first, as calling an empty std::function throws.
  void StopWayspan() { onStop(); }
};

TEST_F(ProgramTest, StopOrderOverPublishedHandles) {
  std::vector<std::string> calls;
  // Needed because the notes come from different threads: stopPingLoop runs in the caller of Stop,
  // the other two in tasks of their own.
  std::mutex mu;
  auto note = [&](std::string what) {
    std::lock_guard l(mu);
    calls.push_back(std::move(what));
  };
  RunSteps steps;
  steps.publishWayspan = [&](RunContext& rc) -> Error {
    auto w = std::make_shared<FakeWayspan>();
    w->onStop = [&] { note("StopWayspan"); };
    rc.program.setWayspanInstance(w);
    // The stored pointer is a shared_ptr<void> and the cast back is unchecked, so the type asked
    // for must be the type that was published.
    EXPECT_EQ(rc.program.getWayspanInstance<FakeWayspan>(), w);
    return {};
  };
  steps.startApi = [&](RunContext& rc) -> Error {
    rc.program.setServer([&](const Context& ctx) -> Error {
      // Tells whether the shutdown was given a bounded context, as shutdownServer makes one with
      // WithTimeout.
      note(ctx.Deadline() ? "Shutdown with deadline" : "Shutdown without deadline");
      return {};
    });
    return {};
  };
  steps.stopPingLoop = [&] { note("stopPingLoop"); };
  auto p = Program::Create(startup_, steps, Options());
  p->run();
  p->Stop();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"stopPingLoop", "StopWayspan", "Shutdown with deadline"}));
  // With both handles published and both ending in time, neither a warning nor an error may appear
  // between the two lines.
  EXPECT_EQ(capture_->Lines(),
            (std::vector<std::string>{"INFO: Service stopping...", "INFO: Service stopped"}));
}

TEST_F(ProgramTest, StuckStopStepsAreCutAtTheirBounds) {
  // Outlives the abandoned tasks, which still hold contexts on it when the test ends.
  static FakeClock clock;
  // Both steps hang until released; the stop order must go on without them.
  auto release = std::make_shared<Chan<Unit>>(0);
  RunSteps steps;
  steps.publishWayspan = [release](RunContext& rc) -> Error {
    auto w = std::make_shared<FakeWayspan>();
    // Holds the channel through its shared_ptr, since this call is still waiting after Stop has
    // given up on it.
    w->onStop = [release] { release->Recv(); };
    rc.program.setWayspanInstance(w);
    return {};
  };
  steps.startApi = [release](RunContext& rc) -> Error {
    rc.program.setServer([release](const Context&) -> Error {
      release->Recv();
      return {};
    });
    return {};
  };
  auto p = Program::Create(startup_, steps, Options(&clock));
  p->run();
  std::atomic<bool> stopped{false};
  // Stop blocks until the fake clock moves, and this thread is the one that moves it, so Stop
  // needs a thread of its own.
  std::thread stopper([&] {
    p->Stop();
    stopped = true;
  });

  // The timer must exist before the clock advances; one set afterwards would count from the later
  // time and the steps below would not reach it.
  ASSERT_TRUE(clock.WaitForTimers(1));
  // Moves to 19.999 s, just short of the 20 s bound; the single millisecond further down completes
  // it.
  clock.Advance(std::chrono::seconds(20) - std::chrono::milliseconds(1));
  // Short of the bound, the stop still waits on its timer.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_FALSE(stopped) << "the VPN stop has its full 20 s";
  clock.Advance(std::chrono::milliseconds(1));

  // Then the HTTP shutdown: 2 s.
  ASSERT_TRUE(testkit::WaitUntil([&] { return clock.PendingTimers() > 0; }));
  // Exactly one timer means that the VPN bound's is gone and only the HTTP bound's is left.
  ASSERT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(std::chrono::seconds(2));
  // Joined before the log is read, so that "Service stopped" is already in it.
  stopper.join();
  // The server never answers, so the result channel stays empty and the logged error is the
  // context's own.
  EXPECT_EQ(capture_->Lines(), (std::vector<std::string>{
                                   "INFO: Service stopping...", "WARNING: Wayspan stop timed out",
                                   "ERROR: HTTP server shutdown error: context deadline exceeded",
                                   "INFO: Service stopped"}));
  release->Close();  // lets the abandoned tasks end
}

TEST_F(ProgramTest, StopWhileRunIsStillWorking) {
  // The stop sees what run has published so far, and nothing half-made.
  Chan<Unit> inSweep(0), finishSweep(0);
  // Atomic because the count is raised in the task that stopWayspanOnShutdown starts.
  std::atomic<int> stops{0};
  RunSteps steps;
  steps.publishWayspan = [&](RunContext& rc) -> Error {
    auto w = std::make_shared<FakeWayspan>();
    w->onStop = [&] { ++stops; };
    rc.program.setWayspanInstance(w);
    return {};
  };
  steps.sweepOrphanedTunnels = [&](RunContext&) -> Error {
    // Once the test has received this, publishWayspan is done and startApi has not begun, and run
    // stays here until finishSweep is sent.
    inSweep.Send(Unit{});
    finishSweep.Recv();
    return {};
  };
  steps.startApi = [](RunContext& rc) -> Error {
    rc.program.setServer([](const Context&) -> Error { return {}; });
    return {};
  };
  auto p = Program::Create(startup_, steps, Options());
  // Start and not run, which would block this thread in the sweep before it could receive.
  p->Start();
  inSweep.Recv();
  // Returns while run is still held in the sweep, which shows that Stop does not wait for the
  // start order.
  p->Stop();
  EXPECT_EQ(stops, 1);
  finishSweep.Send(Unit{});
  // The steps use this function's channels and counter by reference, so run has to end before they
  // go out of scope.
  ASSERT_TRUE(p->WaitRun(std::chrono::seconds(10)));
  // run went on to publish a server after the stop, yet nothing was logged after the stop's last
  // line.
  EXPECT_EQ(capture_->Lines().back(), "INFO: Service stopped");
}

TEST_F(ProgramTest, StagingWithoutItsOwnFileLoadsNothing) {
  testkit::TempDir tmp("tv-startup");
  const std::string& dir = tmp.path();
  std::ofstream(dir + "/.env") << "TV_STARTUP_KEY=env\n";
  // Clears a value inherited from the shell, which would make the null check below fail.
  unsetenv("TV_STARTUP_KEY");
  // The folder has a plain .env with the key, but for staging it is not used as a fallback: the
  // key stays unset and the missing file is logged.
  LoadEnvironmentFiles(dir, "staging");
  EXPECT_EQ(getenv("TV_STARTUP_KEY"), nullptr);
  EXPECT_EQ(capture_->Lines(),
            std::vector<std::string>{"ERROR: Error loading env file: open " + dir +
                                     "/.env.staging: No such file or directory"});
  std::ofstream(dir + "/.env.staging") << "TV_STARTUP_KEY=staging\n";
  LoadEnvironmentFiles(dir, "staging");
  EXPECT_STREQ(getenv("TV_STARTUP_KEY"), "staging");
  // The variable belongs to the process, so it would otherwise be seen by later tests.
  unsetenv("TV_STARTUP_KEY");
}

// The command line against a manager whose answers the test sets.
class FakeManager : public platform::ServiceManager {
 public:
  // Leaves installed as it is, so a test can install several times in a row without meeting
  // "already exists".
  Error CreateService(const platform::ServiceConfig& c) override {
    created.push_back(c);
    return {};
  }
  Error DeleteService(const std::string&) override {
    // Counts attempts, including those answered with deleteError.
    ++deleted;
    return deleteError;
  }
  Result<platform::ServiceConfig> OpenService(const std::string&) override {
    if (!installed) return platform::ErrServiceDoesNotExist();
    return platform::ServiceConfig{};
  }
  Error SetRecoveryActions(const std::string&, const std::vector<platform::RecoveryAction>&,
                           int64_t) override {
    return {};
  }
  Error StartService(const std::string&) override { return {}; }
  Error ControlStop(const std::string&) override { return {}; }
  Result<platform::ServiceState> QueryState(const std::string&) override {
    if (!installed) return platform::ErrServiceDoesNotExist();
    return state;
  }
  Error SetupEventLogSource(const platform::EventLogSource&) override { return eventLogError; }
  Error RemoveEventLogSource(const std::string&) override { return {}; }

  bool installed = false;
  platform::ServiceState state = platform::ServiceState::kStopped;
  // Empty by default, which stands for success; the same holds for deleteError.
  Error eventLogError;
  Error deleteError;
  std::vector<platform::ServiceConfig> created;
  int deleted = 0;
};

TEST_F(ProgramTest, StatusNumbers) {
  using S = platform::ServiceState;
  FakeManager m;
  // Without this, QueryState answers with an error and "status" logs a message in place of a
  // number.
  m.installed = true;
  const std::pair<S, std::string> cases[] = {
      {S::kStopped, "2"}, {S::kStartPending, "1"},    {S::kStopPending, "2"},
      {S::kRunning, "1"}, {S::kContinuePending, "2"}, {S::kPausePending, "2"},
      {S::kPaused, "2"},
  };
  for (const auto& [state, want] : cases) {
    m.state = state;
    // The exit code is 0 whatever the state, because the "status" branch of RunCommand leaves ok
    // untouched; only the logged number differs.
    EXPECT_EQ(RunCommand("status", m, "/x"), 0);
    EXPECT_EQ(capture_->Lines().back(), "INFO: " + want);
  }
}

TEST_F(ProgramTest, InstallDefinitionAndFailures) {
  FakeManager m;
  // The path holds a blank, so the definition must carry it in quotes; with "/d" it would stay
  // bare.
  EXPECT_EQ(RunCommand("install", m, "/opt/Tivoran Desktop/daemon"), 0);
  ASSERT_EQ(m.created.size(), 1u);
  const auto& c = m.created[0];
  EXPECT_EQ(c.name, "tivoran-desktop");
  EXPECT_EQ(c.display_name, "Tivoran Desktop Service");
  EXPECT_EQ(c.description, "Support service for Tivoran Desktop. Maintain Wayspan.");
  EXPECT_EQ(c.start_type, "automatic");
  EXPECT_EQ(c.executable, "\"/opt/Tivoran Desktop/daemon\"");
  EXPECT_TRUE(c.arguments.empty());
  EXPECT_EQ(c.recovery_actions, (std::vector<platform::RecoveryAction>{{"restart", "30s"}}));
  EXPECT_EQ(c.recovery_reset_seconds, 300);

  // An event-log source that exists already counts as set up; any other failure undoes the
  // install and the command fails.
  m.eventLogError =
      Wrap(platform::ErrEventLogSourceExists(), "tivoran-desktop registry key already exists");
  EXPECT_EQ(RunCommand("install", m, "/d"), 0);
  m.eventLogError = NewError("access denied: the key exists");
  EXPECT_EQ(RunCommand("install", m, "/d"), 1) << "only the fixed error counts, not the words";
  // Only the failed install rolled back: the two that succeeded before it never called
  // DeleteService.
  EXPECT_EQ(m.deleted, 1);
  EXPECT_EQ(capture_->Lines().back(),
            "ERROR: SetupEventLogSource() failed: access denied: the key exists");
  // A rollback that fails is told, not passed over.
  m.deleteError = NewError("access denied");
  EXPECT_EQ(RunCommand("install", m, "/d"), 1);
  EXPECT_EQ(m.deleted, 2);
  // Install logs the event-log failure first and then rolls back, so the failed removal is the
  // last line.
  EXPECT_EQ(capture_->Lines().back(),
            "ERROR: failed to remove the half-installed service tivoran-desktop: access denied");

  // A service that never reports stopped: "stop" gives up at its bound.
  m.installed = true;
  m.state = platform::ServiceState::kStopPending;
  CommandOptions quick;
  // With the default poll of 50 ms the state is read at about 0, 50, 100 and 150 ms; the first
  // read past 120 ms gives up, so the wait overshoots the bound by up to one poll.
  quick.stopWait = std::chrono::milliseconds(120);
  EXPECT_EQ(RunCommand("stop", m, "/d", quick), 1);
  EXPECT_EQ(capture_->Lines().back(), "ERROR: timeout waiting for service to go to state=Stopped");
  EXPECT_EQ(RunCommand("Stop", m, "/d"), 0) << "words are compared exactly; others do nothing";
}

}  // namespace
}  // namespace tv::service
