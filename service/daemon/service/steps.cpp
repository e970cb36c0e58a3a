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
#include "daemon/api/discovery_routes.h"
#include "daemon/api/networking_routes.h"
#include "daemon/api/speedtest.h"
#include "daemon/api/wayspan_routes.h"
#include "daemon/auth/auth.h"
#include "daemon/config/config.h"
#include "daemon/general/service_ports.h"
#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "daemon/ping/ping.h"
#include "daemon/pingStore/ping_store.h"
#include "daemon/secrets/routes_api.h"
#include "daemon/secrets/secrets.h"
#include "daemon/util/api_network_data.h"
#include "daemon/util/interface_data.h"
#include "daemon/wayspan/wayspan.h"
#include "daemon/wifi-scan/vendor.h"
#include "tivoran-discovery/discovery/oui/oui.h"

namespace tv::service {

RunSteps InstalledSteps() {
  // The Wi-Fi analysis names vendors through the discovery module's tables.
  wifiscan::SetOuiResolver([](std::string_view mac) -> std::optional<std::string> {
    if (auto v = discovery::oui::ResolveOui(mac)) return std::string(v->NameShort);
    return std::nullopt;
  });

  // The API's event channel, made before any step so that every package that sends frames is
  // handed it, whichever step makes the package (capture `hub`); the API serves it.
  auto hub = std::make_shared<api::WebSocketHub>();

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
  steps.createSpeedTestClassic = [](RunContext& rc) -> Error {
    rc.objects.Put(std::make_shared<speedtest::svc::SpeedTestClassic>(
        rc.startup.build.version, rc.startup.build.environment));
    return {};
  };
  steps.loadConfig = [](RunContext& rc) -> Error {
    config::LoadAtStartup(*rc.objects.Get<config::Config>());
    return {};
  };
  steps.loadSecrets = [](RunContext& rc) -> Error {  // fatal: "Couldn't get machine id: %v"
    return rc.objects.Get<secrets::Secrets>()->LoadSecrets();
  };
  // The account: sign-in, sign-out and profile. publishWayspan hands it the VPN manager's stop
  // with rc.objects.Get<general::General>()->SetWayspan(...).
  steps.createGeneral = [](RunContext& rc) -> Error {
    rc.objects.Put(
        general::NewGeneral(rc.objects.Get<config::Config>(), rc.objects.Get<secrets::Secrets>()));
    return {};
  };
  // The VPN session manager over the session context of the run; the sweep removes the tunnels
  // and tunnel files that earlier runs left.
  steps.createWayspan = [](RunContext& rc) -> Error {
    rc.objects.Put(std::make_shared<wayspan::Wayspan>(
        rc.objects.Get<config::Config>(), rc.objects.Get<secrets::Secrets>(),
        rc.startup.wireguardCommand, rc.startup.wireguardConfigurationCommand,
        rc.startup.wgConfigPath, rc.ctx, rc.cancel));
    return {};
  };
  // Published for the stop order, and handed to the account: signing out stops the VPN.
  steps.publishWayspan = [](RunContext& rc) -> Error {
    auto manager = rc.objects.Get<wayspan::Wayspan>();
    rc.program.setWayspanInstance(manager);
    rc.objects.Get<general::General>()->SetWayspan([manager] { manager->StopWayspan(); });
    return {};
  };
  steps.sweepOrphanedTunnels = [](RunContext& rc) -> Error {
    rc.objects.Get<wayspan::Wayspan>()->SweepOrphanedTunnels();
    return {};
  };

  // The local API and the token pipe: the API waits for the pipe before it binds its port.
  steps.createApi = [hub](RunContext& rc) -> Error {
    auto server = std::make_shared<api::Api>(api::ServerOptions{}, hub);
    rc.objects.Put(server);
    // The API's console-data cache and interface store (the routes get them from here).
    rc.objects.Put(util::ApiNetworkData::Create());
    rc.objects.Put(std::make_shared<util::InterfaceData>());
    auto discovery = std::make_shared<api::Discovery>(api::RealDiscoverySources(hub));
    rc.objects.Put(discovery);
    // The route groups of the packages; a route that is missing from the table is logged.
    return Join({
        api::secretsRouter(server->router(), rc.objects.Get<secrets::Secrets>()),
        api::logRouter(server->router(), rc.startup.logger),
        api::updaterRouter(server->router()),
        api::cryptoRouter(server->router()),
        api::ssoRouter(server->router(), rc.objects.Get<general::General>()),
        api::networkingRouter(server->router(), rc.objects.Get<util::InterfaceData>(),
                              rc.objects.Get<util::ApiNetworkData>()),
        api::wifiRouter(server->router(), rc.objects.Get<util::ApiNetworkData>()),
        api::pingRouter(server->router()),
        api::speedRouter(
            server->router(),
            std::make_shared<api::SpeedTests>(
                api::ServiceSpeedEngine(rc.objects.Get<speedtest::svc::SpeedTestClassic>(),
                                        speedtest::svc::InterfaceGateway),
                api::WebSocketSpeedFrames(hub))),
        api::discoveryRouter(server->router(), discovery),
        api::wayspanRouter(server->router(),
                           std::make_shared<api::WayspanSessions>(
                               api::ServiceVpnManager(rc.objects.Get<wayspan::Wayspan>()),
                               api::WebSocketStatisticsSender(hub))),
    });
  };
  steps.initializeInterfaceData = [](RunContext& rc) -> Error {
    logger::Info("Initializing interface data on startup");
    auto store = rc.objects.Get<util::InterfaceData>();
    store->SetInterfaces(interfaces::GetInterfaceListFresh());
    store->SetConnectedInterface(interfaces::GetConnectedInterfaceSignalInfoFresh());
    interfaces::SetGlobalInterfaceData(store);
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
      if (auto deadline = ctx.Deadline())
        limit = std::max(Duration(0), Duration(*deadline - ctx.clock().Now()));
      return server->Shutdown(limit);
    });
    return {};
  };
  // The ping loop: its frames go to the WebSocket's client, and a connection that ends empties
  // its targets.
  ping::LoopOptions pingOptions;
  pingOptions.send = [hub](const std::vector<util::PingResult>& r) { hub->SendPingResult(r); };
  auto pingLoop = std::make_shared<ping::Loop>(std::move(pingOptions));
  steps.startPingLoop = [pingLoop, hub](RunContext&) -> Error {
    hub->SetPingTargetsClearer([] { pingstore::SetTargets({}); });
    Go([pingLoop] { pingLoop->Run(); });
    return {};
  };
  steps.stopPingLoop = [pingLoop] { pingLoop->Stop(); };
  return steps;
}

}  // namespace tv::service
