// "WireGuard/wireguard.exe" beside the service: the tunnel manager's command lines.
//
//   wireguard.exe /installtunnelservice PATH     install and start the tunnel of PATH
//   wireguard.exe /uninstalltunnelservice NAME   stop and remove the tunnel NAME
//   wireguard.exe /tunnelservice PATH            the tunnel service's own process
//
// Settings: TIVORAN_SERVICE_STATE (the service manager's folder), TIVORAN_WG_STOP_WAIT_MS (how
// long a removal waits for the tunnel to stop, 5000 by default).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/env.h"
#include "platform/svcmgr/service_manager.h"
#include "platform/wireguard/tunnel_service.h"

namespace {

std::string SelfExecutable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

tv::Duration StopWait() {
  long ms = std::strtol(tv::GetEnvOr("TIVORAN_WG_STOP_WAIT_MS", "5000").c_str(), nullptr, 10);
  return std::chrono::milliseconds(ms > 0 ? ms : 5000);
}

int Fail(const tv::Error& e) {
  std::fprintf(stderr, "%s\n", e.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tv::platform;
  std::string verb = argc == 3 ? argv[1] : "";
  if (verb == "/tunnelservice") return wireguard::RunTunnelService(argv[2]);
  auto manager = NewFileServiceManager(ServiceStateFolder());
  if (verb == "/installtunnelservice") {
    if (auto e = wireguard::InstallTunnelService(*manager, SelfExecutable(), argv[2],
                                                 std::chrono::seconds(15)))
      return Fail(e);
    return 0;
  }
  if (verb == "/uninstalltunnelservice") {
    if (auto e = wireguard::UninstallTunnelService(*manager, argv[2], StopWait())) return Fail(e);
    return 0;
  }
  std::fprintf(stderr,
               "Usage: wireguard.exe /installtunnelservice CONFIG_PATH | "
               "/uninstalltunnelservice TUNNEL_NAME\n");
  return 1;
}
