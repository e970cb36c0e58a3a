// The service program's entry: start-up, then the command line or the service run.
#pragma once

#include <string>

#include "daemon/service/program.h"
#include "daemon/service/startup.h"
#include "kit/clock.h"
#include "platform/svcmgr/service_manager.h"

namespace tv::service {

inline constexpr const char* kServiceName = "tivoran-desktop";

// The definition handed to the service manager; `executable` is the full path of the program.
platform::ServiceConfig ServiceDefinition(const std::string& executable);
platform::EventLogSource EventLogDefinition();

struct CommandOptions {
  Duration stopPoll = std::chrono::milliseconds(50);
  // How long "stop" waits for the service to report stopped: past the stop order's own bounds.
  Duration stopWait = std::chrono::seconds(40);
};

// Runs one command-line word against the service manager; returns the exit code (non-zero when
// install, uninstall, start or stop failed). Unknown words do nothing.
int RunCommand(const std::string& word, platform::ServiceManager& manager,
               const std::string& executable, const CommandOptions& options = {});

// The whole program: start-up, then the first argument's command, or with none the service in
// the foreground until SIGINT or SIGTERM.
int Main(int argc, char** argv, const BuildInfo& build, RunSteps steps);

}  // namespace tv::service
