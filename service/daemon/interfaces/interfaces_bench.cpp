// The inventory's cost: a read that its one-second cache answers, and a fresh load through the
// real stand-in programs (three PowerShell commands and one route print per address, each a
// process of its own). The console is answered in-process and the clock never moves, so the
// numbers are the inventory's own; nothing leaves the machine.
#include <benchmark/benchmark.h>

#include "daemon/interfaces/interfaces.h"
#include "daemon/interfaces/testing.h"
#include "daemon/logger/log.h"
#include "io/command.h"

namespace tv::interfaces {
namespace {

using testing::TwoLinks;

InventoryOptions Options(Clock& clock) {
  InventoryOptions o;
  o.clock = &clock;
  o.netInterfaces = [] { return Result<std::vector<Interface>>(TwoLinks()); };
  o.consoleInfo = [](const std::string&) -> Result<DeviceNetworkInfo> {
    DeviceNetworkInfo info;
    info.LinkDownloadRateKbps = 1201000;
    info.LinkUploadRateKbps = 960500;
    info.UplinkDevices.resize(3);
    return info;
  };
  return o;
}

struct StandIns {
  StandIns() {
    logger::SetActive(std::make_shared<logger::StdOutLogger>(6));  // no debug lines
    util::SetStandInFolder(TV_BINARY_DIR "/service/daemon/wincmd");
    setenv("TIVORAN_WINCMD_FIXTURES", testing::kCapturedTwoAdapters.c_str(), 1);
  }
  ~StandIns() {
    unsetenv("TIVORAN_WINCMD_FIXTURES");
    util::SetStandInFolder("");
  }
};

void BM_CachedRead(benchmark::State& state) {
  StandIns s;
  FakeClock clock;
  Inventory inv(Options(clock));
  auto first = inv.GetInterfaceListFresh();
  if (first.size() != 2) state.SkipWithError("the stand-ins did not answer");
  for (auto _ : state) benchmark::DoNotOptimize(inv.GetInterfaceListFresh());
}
BENCHMARK(BM_CachedRead);

void BM_FreshLoad(benchmark::State& state) {
  StandIns s;
  FakeClock clock;
  for (auto _ : state) {
    Inventory inv(Options(clock));  // a new, empty cache each time
    benchmark::DoNotOptimize(inv.GetInterfaceListFresh());
  }
}
BENCHMARK(BM_FreshLoad)->Unit(benchmark::kMillisecond);

// One stand-in process: the part of a fresh load that is process start-up.
void BM_OneStandInProcess(benchmark::State& state) {
  StandIns s;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        util::StartCommand(std::chrono::seconds(10), {"route", "print", "0.0.0.0"}));
}
BENCHMARK(BM_OneStandInProcess)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv::interfaces
