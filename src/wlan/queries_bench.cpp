// What a scan costs the shell beyond its fixed 4-second wait, for 2,000 networks: the answer's
// JSON alone, and the whole get_windows_networks body over the lab's Wi-Fi world backend.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/wlan_world.h"
#include "wlan/queries.h"

namespace tivoran::wlan {
namespace {

std::vector<BssEntry> networks(size_t count, size_t elementBytes) {
  std::vector<BssEntry> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i].ssid = "Network-" + std::to_string(i);
    out[i].bssid = "02:74:76:41:50:01";
    out[i].rssi = -40 - static_cast<int>(i % 60);
    out[i].informationElements.resize(elementBytes);
    for (size_t b = 0; b < elementBytes; ++b)
      out[i].informationElements[b] = static_cast<uint8_t>(b * 7 + i);
  }
  return out;
}

void BM_WindowsWifiInfoJson(benchmark::State& state) {
  const auto rows = networks(2000, static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = windowsWifiInfoJson(rows);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
// A typical beacon (about 350 bytes of elements) and the largest list the shell passes on.
BENCHMARK(BM_WindowsWifiInfoJson)->Arg(350)->Arg(8192)->Unit(benchmark::kMillisecond);

// The whole body: the world read, 2,000 beacons generated, the list read and the answer made.
void BM_ScanWlanNetworksOverTheWorld(benchmark::State& state) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("tv-wlan-bench-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path);
    out << R"({"interface": {"mac": "02:74:76:57:4c:01", "guid": "6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14"},
               "accessPoints": [)";
    for (int i = 0; i < 2000; ++i) {
      char bssid[18];
      std::snprintf(bssid, sizeof bssid, "02:00:00:00:%02x:%02x", i >> 8, i & 0xff);
      out << (i ? "," : "") << R"({"ssid": "Net-)" << i << R"(", "bssid": ")" << bssid
          << R"(", "rssi": -60, "band": "5", "channel": 36, "standard": "ax", "width": 80,
               "streams": 2, "authentication": "WPA2-Personal", "cipher": "CCMP"})";
    }
    out << "]}";
  }
  auto api = std::make_shared<platform::WorldWlanApi>(path, nullptr);
  const WlanSystem system{api, std::make_shared<WlanHandleSlot>(*api),
                          [](std::chrono::milliseconds) { return true; },
                          [](const std::string&) {}};
  size_t bytes = 0;
  for (auto _ : state) {
    Answer a = scanWlanNetworksBlocking(system);
    bytes = a.value.get_ref<const std::string&>().size();
    benchmark::DoNotOptimize(a);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ScanWlanNetworksOverTheWorld)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tivoran::wlan
