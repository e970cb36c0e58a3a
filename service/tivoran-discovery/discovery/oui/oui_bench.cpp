// Start-up cost of the vendor table and the speed of lookups.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tivoran-discovery/discovery/oui/oui.h"

namespace tv::discovery::oui {
namespace {

// Parses without document_outlives, so names are copied into the table; Embedded points into the
// document instead and skips that copying.
void BM_ParseEmbeddedTable(benchmark::State& state) {
  std::string_view doc = EmbeddedDocument();
  for (auto _ : state) {
    Table t = Table::Parse(doc);
    benchmark::DoNotOptimize(t.Blocks24());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseEmbeddedTable)->Unit(benchmark::kMillisecond);

// MACs drawn at random: with `registered` most fall in registered 24-bit blocks.
std::vector<std::string> Macs(bool registered) {
  // The fixed seed gives the same addresses in each run, which keeps results comparable.
  std::mt19937 rng(7);
  const char* hex = "0123456789ABCDEF";
  std::vector<std::string> macs;
  while (macs.size() < 4096) {
    std::string m;
    for (int i = 0; i < 6; ++i) {
      if (i) m += ':';
      m += hex[rng() % 16];
      m += hex[rng() % 16];
    }
    // Draws of the wrong kind are dropped until 4096 are found.
    if (Embedded().Resolve(m).has_value() == registered) macs.push_back(m);
  }
  return macs;
}

void BM_ResolveOui(benchmark::State& state) {
  std::vector<std::string> macs = Macs(state.range(0) != 0);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 4096 entries, so it must change together with the list's
    // size.
    benchmark::DoNotOptimize(ResolveOui(macs[i++ & 4095]));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ResolveOui)->ArgName("registered")->Arg(1)->Arg(0);
// Each of the four threads builds its own list, but they share one read-only table.
BENCHMARK(BM_ResolveOui)->ArgName("registered")->Arg(1)->Threads(4);

}  // namespace
}  // namespace tv::discovery::oui
