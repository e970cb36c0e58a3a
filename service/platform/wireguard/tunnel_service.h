// WireGuard for Windows' tunnel manager, as the stand-in "WireGuard/wireguard.exe" does it
// here: each tunnel is a service "WireGuardTunnel$<name>" of the file-backed service manager,
// whose process runs wireguard-go for the interface <name>, applies the configuration with wg,
// sets the addresses and routes the allowed addresses through the tunnel.
#pragma once

#include <string>
#include <string_view>

#include "kit/clock.h"
#include "kit/error.h"
#include "platform/svcmgr/service_manager.h"

namespace tv::platform::wireguard {

inline constexpr std::string_view kServicePrefix = "WireGuardTunnel$";

// The tunnel's name: the configuration file's name without ".conf". It names an interface, so
// it is 1 to 15 of the characters WireGuard for Windows allows in tunnel names.
Result<std::string> TunnelNameFromPath(const std::string& path);

// "/installtunnelservice PATH": creates and starts the tunnel's service and returns once the
// tunnel is up (within `limit`); on any failure nothing of the service stays.
Error InstallTunnelService(ServiceManager& manager, const std::string& self_executable,
                           const std::string& path, Duration limit);

// "/uninstalltunnelservice NAME": stops the tunnel's service, waiting at most `stop_limit` for
// it to end, and deletes it.
Error UninstallTunnelService(ServiceManager& manager, const std::string& name, Duration stop_limit);

// "/tunnelservice PATH": the service's process. Runs the tunnel until the stop control
// (SIGTERM) and takes it down; the exit code.
int RunTunnelService(const std::string& path);

}  // namespace tv::platform::wireguard
