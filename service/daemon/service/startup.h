// What the service fixes once per process before its entry looks at the command line.
#pragma once

#include <memory>
#include <string>

#include "daemon/logger/tivoran_logger.h"

namespace tv::service {

// Values fixed when the program is built (the TV_ENVIRONMENT, TV_VERSION and TV_LOG_TO_CONSOLE
// options of the build).
struct BuildInfo {
  std::string environment;   // selects the environment files; handed to the speed-test client
  std::string version;       // banner and speed-test client
  std::string logToConsole;  // exactly "true": log to standard error only, no log file
};

struct Startup {
  BuildInfo build;
  std::string workingDirectory;  // for the banner only
  std::string base;              // BASE of the process environment, else the executable's folder
  std::string connectionsConfigurationFile;   // <base>/service.json
  std::string wireguardCommand;               // <base>/WireGuard/wireguard.exe
  std::string wireguardConfigurationCommand;  // <base>/WireGuard/wg.exe
  std::string wgConfigPath;                   // <base>/utun.conf; its folder holds the tunnel files
  std::shared_ptr<logger::TivoranLogger> logger;
};

inline constexpr const char* winWireguardCommand = "WireGuard/wireguard.exe";
inline constexpr const char* winWireguardConfigurationCommand = "WireGuard/wg.exe";

// Loads the environment files of `environment` from `base` in order, stopping at the first that
// fails; the failure is logged at error level (to standard error: no log file is open yet).
void LoadEnvironmentFiles(const std::string& base, const std::string& environment);

// The whole start-up: base folder, environment files, fixed paths, logger, banner, the
// root check. A missing executable folder ends the process.
Startup StartUp(const BuildInfo& build);

// The path of the service's token pipe: TIVORAN_AUTH_SOCKET when non-empty, else the default.
std::string authSocketPath();

}  // namespace tv::service
