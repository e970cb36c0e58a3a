#include "daemon/service/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "daemon/logger/log.h"
#include "io/paths.h"
#include "kit/format.h"

namespace tv::service {
namespace {

// The program's full path, quoted when it holds blanks, as the service manager runs it.
std::string QuotedExecutable(const std::string& path) {
  return path.find_first_of(" \t") == std::string::npos ? path : "\"" + path + "\"";
}

// Undoes a half-done install; a removal that fails is logged, since the service then stays
// registered without its recovery actions or event-log source.
void RollBack(platform::ServiceManager& m) {
  if (Error e = m.DeleteService(kServiceName))
    logger::Errorf("failed to remove the half-installed service %s: %s", kServiceName, e);
}

bool Install(platform::ServiceManager& m, const std::string& executable) {
  logger::Info("Registering service...");
  if (m.OpenService(kServiceName).ok()) {
    logger::Errorf("service %s already exists", kServiceName);
    return false;
  }
  platform::ServiceConfig def = ServiceDefinition(executable);
  if (Error e = m.CreateService(def)) {
    logger::Error(e);
    return false;
  }
  if (Error e =
          m.SetRecoveryActions(kServiceName, def.recovery_actions, def.recovery_reset_seconds)) {
    logger::Error(e);
    RollBack(m);
    return false;
  }
  // A source left by an earlier install serves as it is.
  Error e = m.SetupEventLogSource(EventLogDefinition());
  if (e && !e.Is(platform::ErrEventLogSourceExists())) {
    logger::Errorf("SetupEventLogSource() failed: %s", e);
    RollBack(m);
    return false;
  }
  return true;
}

bool Uninstall(platform::ServiceManager& m) {
  logger::Info("Unregistering service...");
  if (!m.OpenService(kServiceName).ok()) {
    logger::Errorf("service %s is not installed", kServiceName);
    return false;
  }
  if (Error e = m.DeleteService(kServiceName)) {
    logger::Error(e);
    return false;
  }
  if (Error e = m.RemoveEventLogSource(kServiceName)) {
    logger::Errorf("RemoveEventLogSource() failed: %s", e);
    return false;
  }
  return true;
}

bool StartService(platform::ServiceManager& m) {
  logger::Info("Loading service...");
  if (Error e = m.StartService(kServiceName)) {
    logger::Error(e);
    return false;
  }
  return true;
}

bool StopService(platform::ServiceManager& m, const CommandOptions& o) {
  logger::Info("Unloading service...");
  if (Error e = m.ControlStop(kServiceName)) {
    logger::Error(e);
    return false;
  }
  auto give_up = std::chrono::steady_clock::now() + o.stopWait;
  for (;;) {
    auto state = m.QueryState(kServiceName);
    if (!state) {
      logger::Error(state.error());
      return false;
    }
    if (*state == platform::ServiceState::kStopped) return true;
    if (std::chrono::steady_clock::now() >= give_up) {
      logger::Error("timeout waiting for service to go to state=Stopped");
      return false;
    }
    std::this_thread::sleep_for(o.stopPoll);
  }
}

void Status(platform::ServiceManager& m) {
  auto state = m.QueryState(kServiceName);
  if (!state) {
    if (state.error().Is(platform::ErrServiceDoesNotExist()))
      logger::Error("the service is not installed");
    else
      logger::Error(state.error());
    return;
  }
  using S = platform::ServiceState;
  logger::Info(*state == S::kStartPending || *state == S::kRunning ? 1 : 2);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The interactive host: start, wait for the interrupt, stop.
int RunService(const Startup& startup, RunSteps steps) {
  logger::Info("Starting service...");
  auto program = Program::Create(startup, std::move(steps));
  program->Start();
  sigset_t set = StopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  program->Stop();
  return 0;
}

}  // namespace

platform::ServiceConfig ServiceDefinition(const std::string& executable) {
  platform::ServiceConfig c;
  c.name = kServiceName;
  c.display_name = "Tivoran Desktop Service";
  c.description = "Support service for Tivoran Desktop. Maintain Wayspan.";
  c.start_type = "automatic";
  c.service_type = "own process";
  c.interactive = false;
  c.delayed_auto_start = false;
  c.error_control = 0;
  c.executable = QuotedExecutable(executable);
  c.recovery_actions = {{"restart", "30s"}};
  c.recovery_reset_seconds = 300;
  return c;
}

platform::EventLogSource EventLogDefinition() {
  return {kServiceName,
          "Application",
          "%SystemRoot%\\System32\\EventCreate.exe",
          {"error", "warning", "information"}};
}

int RunCommand(const std::string& word, platform::ServiceManager& manager,
               const std::string& executable, const CommandOptions& options) {
  bool ok = true;
  if (word == "install")
    ok = Install(manager, executable);
  else if (word == "uninstall")
    ok = Uninstall(manager);
  else if (word == "start")
    ok = StartService(manager);
  else if (word == "stop")
    ok = StopService(manager, options);
  else if (word == "status")
    Status(manager);
  return ok ? 0 : 1;
}

int Main(int argc, char** argv, const BuildInfo& build, RunSteps steps) {
  // Blocked before any thread starts, so every thread inherits it and the interrupt waits for
  // the host's sigwait.
  // An inherited "ignore" (a background job of a script) would discard the interrupt before
  // sigwait could see it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Startup startup = StartUp(build);
  int code = 0;
  if (argc < 2) {
    code = RunService(startup, std::move(steps));
  } else {
    // A command line may be interrupted as usual.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::string word = argv[1];
    auto manager = platform::NewFileServiceManager(platform::ServiceStateFolder());
    auto exe = util::ExecutablePath();
    if (!exe && word == "install") {
      logger::Error(exe.error());
      code = 1;
    } else {
      code = RunCommand(word, *manager, exe.ok() ? *exe : "");
    }
  }
  // The standard error still points at the log file: a failed close is told there.
  if (startup.logger) {
    if (Error e = startup.logger->CloseLogFile()) logger::Errorf("closing the log file: %v", e);
  }
  if (argc < 2) {
    // Tasks of the service (a start order still running, a VPN stop past its bound) may still
    // be at work: the process ends here without running static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace tv::service
