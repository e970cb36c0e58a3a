// A 300-row scan through POST /wifi/scan, side by side with the bare element decoder over the
// same rows: the request read, both netsh listings, the merge, the channel health and the
// answer, against decoding and analysing the elements alone. The rows are the beacons of a
// Wi-Fi world of 300 access points, and netsh is the real stand-in program printing the same
// world (as the lab does), or its captured listing handed over in memory. Nothing leaves the
// process but the stand-in's runs; the console's device list is a fake.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/api/networking_routes.h"
#include "daemon/auth/auth.h"
#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/request.h"
#include "daemon/wifi-scan/tables.h"
#include "daemon/windowsScan/scan_testing.h"
#include "io/command.h"
#include "platform/wifi/wifi_world.h"

namespace tv::wifiscan {
namespace {

constexpr int kRows = 300;

// 300 access points over the three bands, every generation from 802.11n, 20 to 320 MHz.
std::string WorldJson() {
  struct Kind {
    const char* band;
    int channel;
    const char* standard;
    int width;
  };
  const Kind kinds[] = {
      {"2.4", 1, "n", 20},  {"2.4", 6, "ax", 40},  {"2.4", 11, "be", 20}, {"5", 36, "ac", 80},
      {"5", 149, "ax", 80}, {"5", 100, "ac", 160}, {"5", 44, "be", 160},  {"6", 37, "be", 320},
      {"6", 5, "ax", 160},  {"6", 21, "ax", 80},
  };
  std::string aps;
  for (int i = 0; i < kRows; i++) {
    const Kind& k = kinds[i % 10];
    char ap[400];
    std::snprintf(
        ap, sizeof ap,
        R"(%s{"ssid":"bench-%d","bssid":"02:10:00:00:%02x:%02x","rssi":%d,"band":"%s",)"
        R"("channel":%d,"standard":"%s","width":%d,"streams":%d,)"
        R"("authentication":"WPA2-Personal","cipher":"CCMP","stations":%d,"utilization":%d})",
        i ? "," : "", i, i >> 8, i & 0xFF, -40 - i % 50, k.band, k.channel, k.standard, k.width,
        1 + i % 4, i % 30, i % 256);
    aps += ap;
  }
  return R"({"interface":{"name":"Wi-Fi","mac":"02:74:76:57:4c:01","connected":{"bssid":"02:10:00:00:00:07"}},)"
         R"("accessPoints":[)" +
         aps + "]}";
}

struct Setup {
  std::string body;
  std::vector<std::vector<uint8_t>> elements;
  std::string worldPath;

  Setup() {
    worldPath = "/tmp/tv-scan-bench-" + std::to_string(getpid()) + ".json";
    std::ofstream(worldPath) << WorldJson();
    std::string error;
    auto world = lab::wifi::LoadWorld(worldPath, &error);
    if (!world) {
      std::fprintf(stderr, "world: %s\n", error.c_str());
      std::exit(1);
    }
    std::string out;
    json::Writer w(out);
    w.BeginObject();
    w.Key("windows");
    w.BeginArray();
    for (const auto& ap : world->access_points) {
      elements.push_back(lab::wifi::BeaconElements(ap));
      w.BeginObject();
      w.Key("ssid");
      w.String(ap.ssid);
      w.Key("bss_id");
      w.String(ap.bssid);
      w.Key("rssi");
      w.Int(ap.rssi);
      w.Key("information_frame");
      w.BeginArray();
      for (uint8_t b : elements.back()) w.Uint(b);
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    body = std::move(out);
    // netsh is the stand-in beside the service, printing this world.
    setenv("TIVORAN_WIFI_WORLD", worldPath.c_str(), 1);
    unsetenv("TIVORAN_WINCMD_FIXTURES");
    util::SetStandInFolder(std::string(TV_BINARY_DIR) + "/service/daemon/wincmd");
  }
  ~Setup() { std::remove(worldPath.c_str()); }
};

Setup& Rows() {
  static Setup setup;
  return setup;
}

// Posts the rows `count` times and reports the 50th and 99th percentile of the answer time.
void PostRows(benchmark::State& state, const windowsscan::ScanSystem& system,
              windowsscan::testing::FakeMachine& machine) {
  api::Router router;
  if (api::wifiRouter(router, machine.cache(), &system)) state.SkipWithError("routes");
  auto auth = auth::Authenticator::WithToken("t0ken");
  api::RawRequest req{api::http::verb::post, "/wifi/scan", 11};
  req.set(api::http::field::host, "127.0.0.1");
  req.set("X-Tivoran-Client", "1");
  req.set(api::http::field::authorization, "Bearer t0ken");
  req.body() = Rows().body;
  std::vector<double> ms;
  size_t networks = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto out = router.Route(req, *auth);
    api::Request view(req, out.path, out.query, out.vars);
    auto answer = (*out.handler)(view);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (answer.status != 200) state.SkipWithError(answer.body.c_str());
    networks = std::count(answer.body.begin(), answer.body.end(), '{');
    benchmark::DoNotOptimize(answer);
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["body_kB"] = double(Rows().body.size()) / 1000;
  benchmark::DoNotOptimize(networks);
}

void BM_Route300_NetshProcess(benchmark::State& state) {
  windowsscan::testing::FakeMachine machine;
  auto system = machine.System();
  system.run = windowsscan::DefaultCommand();
  PostRows(state, system, machine);
}

void BM_Route300_NetshInMemory(benchmark::State& state) {
  windowsscan::testing::FakeMachine machine;
  Rows();  // the world the stand-in prints
  auto listing = util::StartCommand(std::chrono::seconds(10),
                                    {"netsh.exe", "wlan", "show", "networks", "mode=Bssid"});
  if (listing.error) state.SkipWithError(listing.error.Message().c_str());
  machine.networks = listing.out;
  machine.connectedBssid = "02:10:00:00:00:07";
  auto system = machine.System();
  PostRows(state, system, machine);
}

// The element decoder and analysis alone over the same 300 rows.
void BM_BareDecoder300(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& bytes : Rows().elements) {
      auto list = MapBeaconElementsFromReader(bytes);
      auto e =
          ParseBeaconElementsReader(list.ok() ? *list : std::vector<InformationElementReader>{});
      BeaconParsedInfo info;
      info.ChannelWidth = 20;
      info.MaxChannelWidth = MaxSupportedChannelWidth(6, 5000);
      ParseBeaconInfoReader(info, {5000, 6}, e);
      benchmark::DoNotOptimize(info);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// The posted body read alone, and netsh's network listing of the same world parsed alone.
void BM_ReadBody300(benchmark::State& state) {
  for (auto _ : state) {
    ExtraNetworkInfo info;
    if (DecodeExtraNetworkInfo(Rows().body, info)) state.SkipWithError("body");
    benchmark::DoNotOptimize(info);
  }
}

void BM_NetshListing300(benchmark::State& state) {
  Rows();  // the world the stand-in prints
  auto listing = util::StartCommand(std::chrono::seconds(10),
                                    {"netsh.exe", "wlan", "show", "networks", "mode=Bssid"});
  if (listing.error) state.SkipWithError(listing.error.Message().c_str());
  for (auto _ : state) {
    auto parsed = windowsscan::parseNetshOutput(listing.out);
    benchmark::DoNotOptimize(parsed);
  }
}

BENCHMARK(BM_Route300_NetshProcess)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Route300_NetshInMemory)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDecoder300)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBody300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetshListing300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv::wifiscan
