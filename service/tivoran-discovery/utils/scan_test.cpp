#include "tivoran-discovery/utils/scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/waitgroup.h"
#include "tivoran-discovery/logger/logger.h"

// Every scanner here is a fake: no packet leaves the process.
namespace tv::discovery::utils {
namespace {

using namespace std::chrono_literals;

// The addresses a one-worker scan probes, in the order it probes them.
std::vector<std::string> ProbedInOrder(const std::string& network, int prefix) {
  std::vector<std::string> seen;
  Chan<DiscoveredDevice> results(0);
  ParallelNetworkScan(Context::Background(), network, prefix, 1, results, [&](const IpAddress& ip) {
    seen.push_back(ip.to_string());
    return std::nullopt;
  });
  return seen;
}

std::vector<std::string> Range(const std::string& stem, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

TEST(ParallelNetworkScanTest, HostAddressesInOrder) {
  struct Case {
    std::string network;
    int prefix;
    std::vector<std::string> want;
  } cases[] = {
      {"192.168.7.0", 24, Range("192.168.7.", 1, 254)},
      {"10.1.2.77", 24, Range("10.1.2.", 1, 254)},  // host bits of the text are ignored
      {"10.0.0.77", 30, {"10.0.0.77", "10.0.0.78"}},
      {"10.0.0.6", 31, {"10.0.0.6", "10.0.0.7"}},
      {"10.0.0.9", 32, {"10.0.0.9"}},
      {"10.0.0.255", 23, {}},  // filled below: crosses a byte boundary
      {"fd00::17", 126, {"fd00::14", "fd00::15", "fd00::16", "fd00::17"}},
      {"fd00::17", 128, {"fd00::17"}},
  };
  cases[5].want = Range("10.0.0.", 1, 255);
  for (const auto& s : Range("10.0.1.", 0, 254)) cases[5].want.push_back(s);
  for (const auto& c : cases)
    EXPECT_EQ(ProbedInOrder(c.network, c.prefix), c.want) << c.network << "/" << c.prefix;
}

// Keeps the module's error lines.
class ErrorLines : public logger::DefaultDiscoveryLogger {
 public:
  void Error(std::string_view m) override {
    std::lock_guard l(mu);
    lines.emplace_back(m);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(ParallelNetworkScanTest, InvalidNetworkProbesNothing) {
  for (auto [network, prefix] : std::vector<std::pair<std::string, int>>{{"192.168.1.0", 33},
                                                                         {"192.168.1.0", -1},
                                                                         {"192.168.1", 24},
                                                                         {"not an address", 24},
                                                                         {"fd00::", 129}}) {
    auto log = std::make_shared<ErrorLines>();
    logger::SetLogger(log);
    EXPECT_TRUE(ProbedInOrder(network, prefix).empty()) << network << "/" << prefix;
    EXPECT_EQ(log->lines, std::vector<std::string>{"Discover: Invalid IP/mask"})
        << network << "/" << prefix;
  }
  logger::InitFromEnvironment();
}

TEST(ParallelNetworkScanTest, EveryAddressProbedOnceAcrossWorkers) {
  std::mutex mu;
  std::map<std::string, int> probes;
  Chan<DiscoveredDevice> results(0);  // unbuffered: workers wait for the reader
  std::vector<std::string> found;
  std::thread reader([&] {
    while (auto d = results.Recv()) found.push_back(d->net.ip);
  });
  ParallelNetworkScan(Context::Background(), "172.16.5.0", 24, 48, results,
                      [&](const IpAddress& ip) {
                        std::this_thread::sleep_for(100us);  // let the workers overlap
                        {
                          std::lock_guard l(mu);
                          ++probes[ip.to_string()];
                        }
                        std::optional<DiscoveredDevice> d;
                        if (ip.to_v4().to_bytes()[3] % 3 == 0) {
                          d.emplace();
                          d->net.ip = ip.to_string();
                        }
                        return d;
                      });
  EXPECT_FALSE(results.Closed()) << "the pool leaves the results queue to its owner";
  results.Close();
  reader.join();

  EXPECT_EQ(probes.size(), 254u);
  for (const auto& [ip, n] : probes) EXPECT_EQ(n, 1) << ip;
  EXPECT_EQ(found.size(), 84u);  // .3, .6, ... .252
}

// Runs the scan in a task and fails the test (instead of hanging) when it does not return.
void ScanWithin(std::chrono::seconds limit, const std::function<void()>& scan) {
  WaitGroup done;
  done.Go(scan);
  ASSERT_TRUE(done.WaitFor(limit)) << "the scan did not return";
}

TEST(ParallelNetworkScanTest, CancelStopsNewProbesAndReturns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  constexpr int kWorkers = 8;
  std::atomic<int> started{0}, after_cancel{0};
  std::atomic<bool> cancelled{false};
  Chan<DiscoveredDevice> results(0);
  // A /16 holds far more addresses than the generator's queue: after the cancel the generator
  // is still waiting to hand over the rest and must give up by itself.
  ScanWithin(30s, [&] {
    ParallelNetworkScan(ctx, "10.20.0.0", 16, kWorkers, results, [&](const IpAddress&) {
      if (cancelled.load()) ++after_cancel;
      if (++started == 100) {
        cancel();
        cancelled = true;
      }
      std::this_thread::sleep_for(1ms);
      return std::nullopt;
    });
  });
  EXPECT_GE(started.load(), 100);
  // A worker that checked the context just before the cancel may still start one address.
  EXPECT_LE(after_cancel.load(), kWorkers);
}

// Devices whose probes were running when the scan was stopped still reach the reader, however
// slowly it reads: a stop loses nothing that was already found.
TEST(ParallelNetworkScanTest, DevicesProbedAcrossTheCancelAreAllDelivered) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  constexpr int kWorkers = 16;
  std::atomic<int> started{0}, found{0};
  Chan<DiscoveredDevice> results(0);
  std::vector<std::string> received;
  std::thread reader([&] {
    while (auto d = results.Recv()) {
      std::this_thread::sleep_for(1ms);  // a reader slower than the workers
      received.push_back(d->net.ip);
    }
  });
  ScanWithin(30s, [&] {
    ParallelNetworkScan(ctx, "10.20.0.0", 24, kWorkers, results,
                        [&](const IpAddress& ip) -> std::optional<DiscoveredDevice> {
                          // Every worker takes an address, then the scan is stopped while all
                          // of them are still probing.
                          if (++started == kWorkers) cancel();
                          (void)ctx.Done().Recv();
                          ++found;
                          DiscoveredDevice d;
                          d.net.ip = ip.to_string();
                          return d;
                        });
  });
  results.Close();
  reader.join();
  EXPECT_EQ(found.load(), kWorkers);
  EXPECT_EQ(received.size(), static_cast<size_t>(found.load()));
}

TEST(ParallelNetworkScanTest, ContextEndedBeforeStartProbesNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  std::atomic<int> probes{0};
  Chan<DiscoveredDevice> results(0);
  ScanWithin(30s, [&] {
    ParallelNetworkScan(ctx, "10.20.0.0", 16, 4, results, [&](const IpAddress&) {
      ++probes;
      return std::nullopt;
    });
  });
  EXPECT_EQ(probes.load(), 0);
}

TEST(ParallelNetworkScanTest, NoWorkersIsRefused) {
  for (int workers : {0, -3}) {
    auto log = std::make_shared<ErrorLines>();
    logger::SetLogger(log);
    Chan<DiscoveredDevice> results(0);
    std::atomic<int> probes{0};
    ScanWithin(30s, [&] {
      ParallelNetworkScan(Context::Background(), "10.20.0.0", 16, workers, results,
                          [&](const IpAddress&) {
                            ++probes;
                            return std::nullopt;
                          });
    });
    EXPECT_EQ(probes.load(), 0);
    EXPECT_EQ(log->lines, std::vector<std::string>{"Discover: refusing a scan with " +
                                                   std::to_string(workers) + " workers"});
  }
  logger::InitFromEnvironment();
}

}  // namespace
}  // namespace tv::discovery::utils
