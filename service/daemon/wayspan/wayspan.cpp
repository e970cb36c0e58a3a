#include "daemon/wayspan/wayspan.h"

#include <time.h>

#include "daemon/interfaces/interfaces.h"
#include "daemon/util/env.h"
#include "daemon/util/util.h"

namespace tv::wayspan {

Duration EnvMs(const char* name, int64_t times) {
  return std::chrono::milliseconds(std::max<int64_t>(0, util::GetEnvInt(name)) * times);
}

PeerFactory SlavePeerFactory() {
  return [](const std::string& name, const peerlink::wayspan::StunServer& stun,
            const peerlink::wayspan::SessionSecret& secret) {
    return peerlink::wayspan::NewPeer(name, false, stun, std::nullopt, 0, secret, {}, {});
  };
}

LocalNetworks SystemLocalNetworks() {
  return [] {
    // The interfaces as the peer link sees them, live; the gateways from the inventory.
    std::vector<std::string> local = peerlink::wayspan::GetIfaceAddrs({});
    local.insert(local.end(), {"127.0.0.0/8", "::1/128"});
    for (const auto& i : interfaces::GetInterfaceList())
      if (!i.DefaultGwMaybe.empty()) local.push_back(i.DefaultGwMaybe);
    return local;
  };
}

Wayspan::Wayspan(std::shared_ptr<config::Config> envConf, std::shared_ptr<secrets::Secrets> secrets,
                 std::string wireguardCommand, std::string wireguardConfigurationCommand,
                 std::string wgConfigPath, Context ctx, CancelFunc cancel)
    : EnvConf(std::move(envConf)),
      ConnectionsMu(EnvConf->ConnectionsMu),
      Secrets(std::move(secrets)),
      WireguardCommand(std::move(wireguardCommand)),
      WireguardConfigurationCommand(std::move(wireguardConfigurationCommand)),
      clock_(ctx.clock()),
      ctx_(std::move(ctx)),
      ctxCancel_(std::move(cancel)),
      wgConfigPath_(std::move(wgConfigPath)) {
  appRunning = [] { return util::AppRunningCheck(); };
  gatewayOf = [](const std::string& local) {
    return interfaces::Default().getDefaultGatewayByIp(local);
  };
  Clock* clock = &clock_;
  sleepClock = [clock]() -> Duration {
    if (clock != &SystemClock()) return clock->Now().time_since_epoch();
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
}

Wayspan::~Wayspan() {
  // Nothing of a session may outlive the manager it works on.
  stopAppRunningMonitor();
  {
    std::lock_guard l(ctxMu_);
    ctxCancel_();
  }
  waitGroup_.Wait();
  monitorTasks_.Wait();
  tasks_.Wait();
}

int64_t Wayspan::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
      .count();
}

Context Wayspan::Ctx() const {
  std::lock_guard l(ctxMu_);
  return ctx_;
}

std::string Wayspan::WgConfigPath() const {
  std::lock_guard l(wgMu_);
  return wgConfigPath_;
}

std::string Wayspan::WgConfigName() const {
  std::lock_guard l(wgMu_);
  return wgConfigName_;
}

std::string Wayspan::WgConfigFile() const {
  std::lock_guard l(wgMu_);
  return wgConfigFile_;
}

void Wayspan::pause(Duration d) const {
  (void)Sleep(Context::Background(clock_), d);
}

}  // namespace tv::wayspan
