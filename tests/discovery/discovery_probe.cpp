// Runs the discovery module's first pass over a subnet in the namespace it is started in and
// prints one JSON object, for the lab benchmark and by-hand checks:
//   discovery_probe pass NETWORK PREFIX [WORKERS TIMEOUT_MS]   one scan (default 48 and 500)
//   discovery_probe varno NETWORK                              the gateway console's list
// A pass prints {"seconds", "cpu_seconds", "devices": [{"device", "announce_ms"}...]}, where
// announce_ms is the time from the first probe of the device's address to its record; the
// fingerprint database is fetched before the clock starts, as the service's first start does.
// The stand-ins are those of the build (the program is not installed beside the service).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "io/command.h"
#include "kit/json.h"
#include "tivoran-discovery/discovery/discovery.h"
#include "tivoran-discovery/discovery/zemradb/zemradb.h"
#include "tivoran-discovery/utils/scan.h"

namespace {

using namespace tv;
using Clock = std::chrono::steady_clock;

struct Found {
  discovery::DiscoveredDevice device;
  int64_t announce_ms = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("device", &Found::device),
                           json::Field("announce_ms", &Found::announce_ms));
  }
};

struct Pass {
  double seconds = 0;
  double cpu_seconds = 0;
  std::vector<Found> devices;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("seconds", &Pass::seconds),
                           json::Field("cpu_seconds", &Pass::cpu_seconds),
                           json::Field("devices", &Pass::devices));
  }
};

double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

int RunPass(const std::string& network, int prefix, int workers, int timeout_ms) {
  discovery::zemradb::RefreshCache();
  std::mutex mu;
  std::map<std::string, Clock::time_point> first_probe;
  Chan<discovery::DiscoveredDevice> results(10);
  Pass pass;
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  // Discover's scanner, with the time of each address's first probe noted.
  std::thread scan([&] {
    discovery::utils::ParallelNetworkScan(Context::Background(), network, prefix, workers, results,
                                          [&](const discovery::IpAddress& ip) {
                                            {
                                              std::lock_guard l(mu);
                                              first_probe[ip.to_string()] = Clock::now();
                                            }
                                            return discovery::ScanAddress(
                                                ip, std::chrono::milliseconds(timeout_ms));
                                          });
    results.Close();
  });
  while (auto d = results.Recv()) {
    auto now = Clock::now();
    std::lock_guard l(mu);
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - first_probe[d->net.ip]).count();
    pass.devices.push_back({std::move(*d), ms});
  }
  scan.join();
  pass.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  pass.cpu_seconds = CpuSeconds() - cpu0;
  std::printf("%s\n", json::Encode(pass).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tv;
  util::SetStandInFolder(TV_WINCMD_DIR);
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "pass" && argc > 3) {
    int workers = argc > 4 ? std::atoi(argv[4]) : 48;
    int timeout = argc > 5 ? std::atoi(argv[5]) : 500;
    return RunPass(argv[2], std::atoi(argv[3]), workers, timeout);
  }
  if (what == "varno" && argc > 2) {
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(argv[2], ec);
    Chan<discovery::DiscoveredDevice> results(10);
    std::vector<discovery::DiscoveredDevice> got;
    std::thread t([&] {
      discovery::DiscoverVarno(Context::Background(),
                               ec ? std::nullopt : std::optional<discovery::IpAddress>(ip),
                               results);
    });
    while (auto d = results.Recv()) got.push_back(std::move(*d));
    t.join();
    std::printf("%s\n", json::Encode(got).c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: discovery_probe pass NETWORK PREFIX [WORKERS TIMEOUT_MS] | varno NETWORK\n");
  return 2;
}
