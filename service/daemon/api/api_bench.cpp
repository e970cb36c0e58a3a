// Cost of the frame's own work per request on the network threads: cleaning, matching and
// the four checks, for an authenticated request and for the refusals.
#include <benchmark/benchmark.h>

#include "daemon/api/router.h"
#include "daemon/auth/auth.h"
#include "daemon/logger/log.h"

namespace {

using namespace tv::api;

// Accepts each line and drops it, so whatever is logged during a benchmark adds no output cost to
// the timing.
struct Quiet : tv::logger::Logger {
  tv::Error Log(tv::logger::Level, std::string_view) override { return {}; }
  tv::Error Close() override { return {}; }
};

// Builds a GET request for HTTP/1.1 with a loopback Host and the client header. With `token` it
// carries 64 times 'a', the same value the benchmarks give WithToken; without it there is no
// Authorization header at all.
RawRequest Make(const std::string& target, bool token) {
  RawRequest req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:63150");
  req.set("X-Tivoran-Client", "1");
  if (token) req.set(http::field::authorization, "Bearer " + std::string(64, 'a'));
  return req;
}

void BM_RouteAuthenticated(benchmark::State& state) {
  Router router;
  auto a = tv::auth::Authenticator::WithToken(std::string(64, 'a'));
  // Built once outside the timed loop, so an iteration costs Route and nothing of the request's
  // own construction.
  RawRequest req = Make("/ping/combined", true);
  for (auto _ : state) benchmark::DoNotOptimize(router.Route(req, *a));
}
BENCHMARK(BM_RouteAuthenticated);

void BM_RouteLastRouteWithVariable(benchmark::State& state) {
  Router router;
  auto a = tv::auth::Authenticator::WithToken(std::string(64, 'a'));
  RawRequest req = Make("/networking/topology/192.168.1.1", true);
  for (auto _ : state) benchmark::DoNotOptimize(router.Route(req, *a));
}
BENCHMARK(BM_RouteLastRouteWithVariable);

void BM_RouteRedirect(benchmark::State& state) {
  Router router;
  auto a = tv::auth::Authenticator::WithToken(std::string(64, 'a'));
  // The doubled slash leaves the path in need of cleaning, and the request carries no token.
  RawRequest req = Make("//networking/interfaces?x=1", false);
  for (auto _ : state) benchmark::DoNotOptimize(router.Route(req, *a));
}
BENCHMARK(BM_RouteRedirect);

void BM_RouteRefusedToken(benchmark::State& state) {
  tv::logger::SetActive(std::make_shared<Quiet>());
  Router router;
  auto a = tv::auth::Authenticator::WithToken(std::string(64, 'a'));
  // The same path as BM_RouteAuthenticated without the token, so the two timings can be compared.
  RawRequest req = Make("/ping/combined", false);
  for (auto _ : state) benchmark::DoNotOptimize(router.Route(req, *a));
}
BENCHMARK(BM_RouteRefusedToken);

}  // namespace
