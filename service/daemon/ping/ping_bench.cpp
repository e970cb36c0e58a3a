// The ping loop's cost: 20 targets on loopback, one pass a second (the shipped interval), for
// TV_BENCH_SECONDS (default 10). Reports the process's CPU time as a share of one core; the goal
// is under 1 %. Needs the right to open raw sockets (root).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>

#include "daemon/logger/log.h"
#include "daemon/ping/ping.h"
#include "kit/waitgroup.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

void BM_PingLoop20Targets(benchmark::State& state) {
  tv::logger::SetActive(std::make_shared<tv::logger::StdOutLogger>(3));
  const char* env = std::getenv("TV_BENCH_SECONDS");
  int seconds = env ? std::atoi(env) : 10;
  std::vector<tv::util::PingTarget> targets;
  for (int i = 1; i <= 20; ++i) {
    std::string address = "127.0.0." + std::to_string(i);
    targets.push_back({std::to_string(i), "loopback " + address, "", address});
  }
  for (auto _ : state) {
    tv::pingstore::SetTargets(targets);
    std::atomic<int> frames{0}, answered{0};
    tv::ping::LoopOptions options;
    options.send = [&](const std::vector<tv::util::PingResult>& results) {
      ++frames;
      for (const auto& r : results) answered += r.RTT >= 0;
    };
    options.intervalMillis = [] { return int64_t(1000); };
    tv::ping::Loop loop(options);
    tv::WaitGroup wg;
    wg.Go([&] { loop.Run(); });
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cpu = CpuSeconds() - cpu;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    loop.Stop();
    wg.Wait();
    state.counters["cpu_percent_of_a_core"] = cpu / wall * 100;
    state.counters["passes"] = frames.load();
    state.counters["answered"] = answered.load();
  }
}
BENCHMARK(BM_PingLoop20Targets)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
