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

#include "daemon/api/account_routes.h"
#include "daemon/api/api.h"
#include "daemon/auth/auth.h"
#include "daemon/logger/log.h"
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

  // The local API and the token pipe: the API waits for the pipe before it binds its port.
  steps.createApi = [](RunContext& rc) -> Error {
    auto server = std::make_shared<api::Api>();
    if (Error e = api::cryptoRouter(server->router())) logger::Errorf("crypto routes: %v", e);
    rc.objects.Put(server);
    return {};
  };
  steps.createAuthenticator = [](RunContext& rc) -> Error {
    auto a = auth::Authenticator::New();
    if (!a.ok()) return a.error();
    rc.objects.Put(*a);
    return {};
  };
  steps.serveAuthenticator = [](RunContext& rc) -> Error {
    rc.objects.Get<auth::Authenticator>()->Serve(rc.ctx, authSocketPath());
    return {};
  };
  steps.startApi = [](RunContext& rc) -> Error {
    auto server = rc.objects.Get<api::Api>();
    if (auto err = server->Start(rc.objects.Get<auth::Authenticator>())) return err;
    rc.program.setServer([server](const Context& ctx) -> Error {
      Duration limit = std::chrono::seconds(2);
      if (auto deadline = ctx.Deadline()) limit = std::max(Duration(0), Duration(*deadline - ctx.clock().Now()));
      return server->Shutdown(limit);
    });
    return {};
  };
  return steps;
}

}  // namespace tv::service
