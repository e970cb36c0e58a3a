#include "daemon/wayspan/wayspan.h"

namespace tv::wayspan {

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
      wgConfigPath_(std::move(wgConfigPath)) {}

Wayspan::~Wayspan() {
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
