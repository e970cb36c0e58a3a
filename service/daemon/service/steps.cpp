// Where each package takes its place in the start and stop order (program.h lists the steps).
// A package fills the steps it owns here, one assignment each, and adds its library to
// tv_service_steps in CMakeLists.txt; a step left empty is skipped. For example:
//
//   steps.createAuthenticator = [](RunContext& rc) -> Error {
//     auto a = auth::Authenticator::New();
//     if (!a) return a.error();  // fatal: "failed to initialize daemon auth: %v"
//     rc.objects.Put(*a);
//     return {};
//   };
//   steps.serveAuthenticator = [](RunContext& rc) -> Error {
//     rc.objects.Get<auth::Authenticator>()->Serve(rc.ctx, authSocketPath());
//     return {};
//   };
//
// Objects travel between steps by type (rc.objects); the VPN manager is published for the stop
// with rc.program.setWayspanInstance(manager), the HTTP server with rc.program.setServer(...),
// and the ping loop's stop is steps.stopPingLoop.
#include "daemon/service/steps.h"

#include "daemon/config/config.h"
#include "daemon/secrets/secrets.h"
#include "daemon/wifi-scan/vendor.h"
#include "tivoran-discovery/discovery/oui/oui.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::service {

RunSteps InstalledSteps() {
  // The Wi-Fi analysis names vendors through the discovery module's tables.
  wifiscan::SetOuiResolver([](std::string_view mac) -> std::optional<std::string> {
    if (const auto* v = discovery::oui::ResolveOui(mac)) return v->NameShort;
    return std::nullopt;
  });
  wifiscan::SetMacSanitizer([](std::string_view mac) { return discovery::utils::SanitizeMac(mac); });

  RunSteps steps;
  steps.createConfig = [](RunContext& rc) -> Error {
    auto config = std::make_shared<config::Config>();
    config->SavePath = rc.startup.connectionsConfigurationFile;
    rc.objects.Put(config->Sso);
    rc.objects.Put(config);
    return {};
  };
  steps.createSecrets = [](RunContext& rc) -> Error {
    rc.objects.Put(std::make_shared<secrets::Secrets>(rc.objects.Get<config::Config>()));
    return {};
  };
  steps.loadConfig = [](RunContext& rc) -> Error {
    config::LoadAtStartup(*rc.objects.Get<config::Config>());
    return {};
  };
  steps.loadSecrets = [](RunContext& rc) -> Error {  // fatal: "Couldn't get machine id: %v"
    return rc.objects.Get<secrets::Secrets>()->LoadSecrets();
  };
  return steps;
}

}  // namespace tv::service
