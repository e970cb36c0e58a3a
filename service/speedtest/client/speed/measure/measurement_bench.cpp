// The cost of one closed sample (the measurement's update) with a full ring of N samples, for a
// continuous test (every close replaces the oldest sample) and a finite one. Goal: under 2 µs at
// 1,000 samples.
#include <benchmark/benchmark.h>

#include <random>

#include "speedtest/client/speed/measure/measurement.h"

namespace tv::speedtest::measure {
namespace {

void CloseSamples(benchmark::State& state, bool infinite) {
  const int64_t samples = state.range(0);
  auto m = NewMeasurement(NormalizationDownload, milliseconds(samples * 10 / 3),
                          milliseconds(samples * 10), milliseconds(10), infinite);
  if (!m.ok()) {
    state.SkipWithError(m.error().Message().c_str());
    return;
  }
  auto& mm = **m;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> speed(1e6, 2e5);
  std::vector<int64_t> counts(4096);
  for (auto& c : counts) c = std::max<int64_t>(0, static_cast<int64_t>(speed(rng)));
  // Fill the ring first, so every measured close works on N samples.
  for (int64_t i = 0; i < samples; ++i) {
    mm.AddBytesToOpenSample(counts[i % counts.size()]);
    mm.CloseSample(milliseconds(10));
  }
  size_t i = 0;
  for (auto _ : state) {
    mm.AddBytesToOpenSample(counts[i++ % counts.size()]);
    mm.CloseSample(milliseconds(10));
  }
  benchmark::DoNotOptimize(mm.Snapshot().Speed);
}

void BM_CloseSampleContinuous(benchmark::State& s) {
  CloseSamples(s, true);
}
void BM_CloseSampleFinite(benchmark::State& s) {
  CloseSamples(s, false);
}

void BM_AddBytes(benchmark::State& state) {
  auto m = NewMeasurement(NormalizationDownload, milliseconds(3000), milliseconds(10000),
                          milliseconds(50), false);
  for (auto _ : state) (*m)->AddBytesToOpenSample(65536);
}

BENCHMARK(BM_CloseSampleContinuous)->Arg(200)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CloseSampleFinite)->Arg(200)->Arg(1000)->Arg(10000);
BENCHMARK(BM_AddBytes)->ThreadRange(1, 8);

}  // namespace
}  // namespace tv::speedtest::measure
