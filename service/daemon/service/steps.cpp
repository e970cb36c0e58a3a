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

namespace tv::service {

RunSteps InstalledSteps() {
  RunSteps steps;
  return steps;
}

}  // namespace tv::service
