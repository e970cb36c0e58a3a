// The inventory's cost: a read that its one-second cache answers, and a fresh load through the
// real stand-in programs (three PowerShell commands and one route print per address, each a
// process of its own). The console is answered in-process and the clock never moves, so the
// numbers are the inventory's own; nothing leaves the machine.
#include <benchmark/benchmark.h>

#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "daemon/util/command.h"

namespace tv::interfaces {
namespace {

const std::string kCaptured = TV_SOURCE_DIR "/tests/interfaces/windows-two-adapters";

std::vector<Interface> TwoLinks() {
  Interface eth, wifi;
  eth.Id = "enp0s31f6";
  eth.Address = {"198.18.0.23"};
  eth.Net = "198.18.0.0";
  eth.Netmask = 24;
  eth.Mac = "00:15:5D:01:02:03";
  wifi.Id = "wlp0s20f3";
  wifi.Address = {"198.18.0.41"};
  wifi.Net = "198.18.0.0";
  wifi.Netmask = 24;
  wifi.Mac = "3C:A6:F6:11:22:33";
  return {eth, wifi};
}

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
    setenv("TIVORAN_WINCMD_FIXTURES", kCaptured.c_str(), 1);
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
