/*
 * Gathers what a run of the service relies on into one Startup value. StartUp finds the base
 * folder first, because the environment files and the fixed paths are built from it, then creates
 * the logger and writes the banner and the user check. An error from the environment files is
 * logged and the start goes on, while a missing base folder stops it.
 */
#include "daemon/service/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/logger/command_adapter.h"
#include "daemon/logger/discovery_adapter.h"
#include "daemon/logger/log.h"
#include "daemon/logger/peerlink_adapter.h"
#include "daemon/util/dotenv.h"
#include "daemon/util/env.h"
#include "io/command.h"
#include "io/paths.h"
#include "kit/env.h"

namespace tv::service {
namespace {

// Gives an empty string when getcwd fails, which includes a path that doesn't fit in the 4096
// bytes with its terminator.
std::string WorkingDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Adds a slash only where one is needed: "/opt/app" and "utun.conf" give "/opt/app/utun.conf", "/"
// gives "/utun.conf", and an empty folder leaves the bare name.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

void WriteBanner(const Startup& s) {
  logger::Infof("Tivoran Desktop service %s-%s", s.build.version, s.build.environment);
  logger::Infof("Date: %s\n", logger::Rfc3339(SystemClock().Now()));
  logger::Infof("Working directory: %s\n", s.workingDirectory);
  logger::Infof("server: %s", util::GetEnvString("TIVORAN_SERVER"));
  logger::Debugf("run from directory: %s", s.base);
  logger::Debugf("service configuration: %s", s.connectionsConfigurationFile);
  logger::Debugf("wg-quick: %s", s.wireguardCommand);
  logger::Debugf("wayspan configuration: %s", s.wgConfigPath);
  logger::Debugf("wireguard configuration command: %s", s.wireguardConfigurationCommand);
}

void LogWhoWeRunAs() {
  auto id = util::StartCommand(std::chrono::seconds(10), {"id", "-u"}, true);
  std::string uid;
  // The output of id ends with a newline, which has to go before the comparison with "0"; empty
  // output counts as a user.
  for (char c : id.out)
    if (c != ' ' && c != '\n') uid += c;
  logger::Info(uid == "0" ? "Runnning as root" : "Runnning as user");
}

}  // namespace

void LoadEnvironmentFiles(const std::string& base, const std::string& environment) {
  std::vector<std::string> paths;
  for (const auto& name : util::EnvFileNames(environment)) paths.push_back(base + "/" + name);
  if (Error e = util::LoadEnvFiles(paths)) logger::Errorf("Error loading env file: %v", e);
}

Startup StartUp(const BuildInfo& build) {
  Startup s;
  s.build = build;
  s.workingDirectory = WorkingDirectory();
  auto base = util::BaseFolder();
  if (!base) logger::Panicf("Couldn't get current directory path: %s", base.error());
  s.base = *base;
  // The base is already fixed here, so a BASE entry in these files doesn't move the paths below.
  LoadEnvironmentFiles(s.base, build.environment);
  s.connectionsConfigurationFile = Join(s.base, "service.json");
  s.wireguardCommand = Join(s.base, winWireguardCommand);
  s.wireguardConfigurationCommand = Join(s.base, winWireguardConfigurationCommand);
  s.logger = logger::TivoranLogger::Create(build.logToConsole == "true");
  // From here the discovery module, the peer-link library and the command runner log into the
  // service's log instead of their own defaults.
  logger::InstallDiscoveryLogger();
  logger::InstallPeerLinkLogger();
  logger::InstallCommandLogger();
  s.wgConfigPath = Join(s.base, "utun.conf");
  WriteBanner(s);
  LogWhoWeRunAs();
  return s;
}

std::string authSocketPath() {
  return GetEnvOr("TIVORAN_AUTH_SOCKET", "/run/tivoran-desktop/auth.sock");
}

}  // namespace tv::service
