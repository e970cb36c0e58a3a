// Parsing 1,000 beacons and rating a 300-network scan.
#include <benchmark/benchmark.h>

#include <random>

#include "daemon/wifi-scan/beacon_builder.h"
#include "daemon/wifi-scan/capabilities.h"
#include "daemon/wifi-scan/channel_health.h"
#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/tables.h"

namespace tv::wifiscan {
namespace {

// One benchmark input: the encoded element bytes and the network data that the parser takes beside
// them.
struct Row {
  std::vector<uint8_t> elements;
  NetworkData network;
};

// Builds four kinds of beacon and repeats them in turn, so a run mixes short and long element
// lists instead of timing one shape.
std::vector<Row> Beacons(size_t count) {
  using namespace testing;
  // Returns a fresh list on each call, so what one kind appends does not leak into the next.
  auto common = [] {
    ElementList l;
    l.Add(0, {'o', 'f', 'f', 'i', 'c', 'e', '-', 'w', 'i', 'f', 'i'})
        .Add(1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
    l.Add(kIdBssLoad, BssLoad(12, 80)).Add(221, std::vector<uint8_t>(24, 0x50));
    return l;
  };
  // The second and third kinds add to the element types of the one before. The fourth leaves out
  // the DS, HT and VHT elements and carries only HE and EHT ones beside the common part.
  const Row kinds[] = {
      {common()
           .Add(kIdDsParameterSet, {6})
           .Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0))
           .Add(kIdHtOperation, HtOp(6, 1))
           .bytes(),
       {2400, 4}},
      {common()
           .Add(kIdDsParameterSet, {36})
           .Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0))
           .Add(kIdHtOperation, HtOp(36, 1))
           .Add(kIdVhtCapabilities, VhtCaps(1, 0xFFFA))
           .Add(kIdVhtOperation, VhtOp(1, 42, 50))
           .bytes(),
       {5000, 5}},
      {common()
           .Add(kIdDsParameterSet, {36})
           .Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0))
           .Add(kIdHtOperation, HtOp(36, 1))
           .Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA))
           .Add(kIdVhtOperation, VhtOp(1, 42, 0))
           .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
           .AddExt(kExtHeOperation, HeOp())
           .bytes(),
       {5000, 6}},
      {common()
           .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFEA))
           .AddExt(kExtHeOperation, HeOp(37, 3, 39, 47))
           .AddExt(kExtEhtCapabilities,
                   EhtCaps(true, {{0x44, 0x44, 0x44}, {0x44, 0x44, 0x44}, {0x44, 0x44, 0x44}}))
           .AddExt(kExtEhtOperation, EhtOp(4, 31, 0))
           .bytes(),
       {6000, 7}},
  };
  std::vector<Row> rows;
  // The divisor must equal the number of kinds above; 1000 rows give 250 of each.
  for (size_t i = 0; i < count; i++) rows.push_back(kinds[i % 4]);
  return rows;
}

void BM_Parse1000Beacons(benchmark::State& state) {
  // Built outside the timed loop, so only parsing and the speed calculation are measured.
  auto rows = Beacons(1000);
  for (auto _ : state) {
    for (const auto& row : rows) {
      auto list = MapBeaconElementsFromReader(row.elements);
      auto elements = ParseBeaconElementsReader(*list);
      // A new object for each row keeps one beacon's results out of the next. Both widths are set
      // before the parse, which receives the object.
      BeaconParsedInfo info;
      info.ChannelWidth = 20;
      info.MaxChannelWidth = MaxSupportedChannelWidth(row.network.WifiType, row.network.Band);
      ParseBeaconInfoReader(info, row.network, elements);
      Network n;
      n.wifiType = row.network.WifiType;
      // Must follow the parse, which is given info to fill; the speed calculation gets these
      // values through n.
      n.mcsInfo = info.Mcs;
      benchmark::DoNotOptimize(CalculateSpeedCapabilities(n, info.MaxChannelWidth));
    }
  }
  // Makes the reported rate count beacons, not passes; the factor must match the number of rows
  // built above.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Parse1000Beacons)->Unit(benchmark::kMillisecond);

void BM_RateScan300Networks(benchmark::State& state) {
  const auto& d = LoadedIsolationData();
  // The fixed seed gives the same networks on each run, so timings can be compared.
  std::mt19937 rng(300);
  std::vector<Network> nets;
  std::vector<std::pair<uint16_t, const std::vector<std::string>*>> bands;
  // Stores pointers to the key lists instead of copies. They stay valid because d is a reference
  // to data that outlives this loop, and the binding is by reference too.
  for (const auto& [band, keys] : d.channelsIsolationInfoSortedKeys) bands.push_back({band, &keys});
  for (int i = 0; i < 300; i++) {
    auto [band, keys] = bands[i % bands.size()];
    // The modulo needs a non-empty key list, as the one above needs at least one band.
    const auto& key = (*keys)[rng() % keys->size()];
    Network n;
    unsigned c = 0, w = 0, f = 0;
    // A key holds channel, width and central frequency as decimal numbers joined by underscores,
    // so each network matches an entry that exists in the data.
    std::sscanf(key.c_str(), "%u_%u_%u", &c, &w, &f);
    n.channel = uint16_t(c);
    n.channelWidth = uint16_t(w);
    n.frequencyInfo.central = uint16_t(f);
    n.channelBand = band;
    // Gives -30 down to -89, which fits int8_t.
    n.rssi = int8_t(-30 - int(rng() % 60));
    nets.push_back(n);
  }
  for (auto _ : state) {
    auto health = CalculateChannelHealthData(nets, d.channelsIsolationInfo,
                                             d.channelsIsolationInfoSortedKeys);
    // Keeps the compiler from dropping the calculation, whose result is not used otherwise.
    benchmark::DoNotOptimize(health);
  }
}
BENCHMARK(BM_RateScan300Networks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv::wifiscan
