/*
 * Checks the shipped isolation tables first and then the ratings computed from them. The table
 * tests fix row counts, index order, value range and selected entries; the key tests fix sorting
 * and which centre frequency wins. The rating tests run from an empty scan through hand-computed
 * cases to small tables built by Table, which isolate one rule at a time. The last tests rate from
 * several threads and compare random scans with a Python reference. Most go through
 * LoadedIsolationData, so they share one loaded copy and must not modify it.
 */
#include "daemon/wifi-scan/channel_health.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::wifiscan {
namespace {

// Returns primary channel, width and centre frequency, in key order. A malformed key fails the
// test but does not stop it, and the parts that were not read stay 0.
std::tuple<int, int, int> ParseKey(const std::string& key) {
  int c = 0, w = 0, f = 0;
  EXPECT_EQ(std::sscanf(key.c_str(), "%d_%d_%d", &c, &w, &f), 3) << key;
  return {c, w, f};
}

// Uses at(), so a missing key throws and fails the test instead of adding an empty row.
std::vector<std::string> Row(const ChannelTable& table, const std::string& key) {
  return table.at(key).value;
}

// Noise powers equal but for rounding: the estimate sums precomputed power ratios, the
// expectations raise 10 to the whole exponent.
#define EXPECT_SAME_NOISE(got, want) EXPECT_NEAR(got, want, (want)*1e-12)

// A table of the test's own, with its power ratios as a load makes them.
ChannelTable Table(std::vector<std::pair<std::string, std::vector<std::string>>> rows) {
  ChannelTable t;
  for (size_t i = 0; i < rows.size(); i++) {
    // The position in the list is the index, so column j of every `value` refers to the j-th row
    // given.
    t[rows[i].first].index = static_cast<uint16_t>(i);
    t[rows[i].first].value = std::move(rows[i].second);
  }
  // Without this step `gain` would be empty and every entry would count as -37 dB.
  ConvertIsolationValues(t);
  return t;
}

TEST(WifiScanIsolationTables, ShapeOrderAndRange) {
  const auto& info = LoadedIsolationData().channelsIsolationInfo;
  // The totals match the widths checked at the end: 13 + 18 = 31 for "ng", 35 + 29 + 28 + 24 = 116
  // for "na".
  const std::map<std::string, size_t> rows = {{"ng", 31}, {"na", 116}, {"be", 277}};
  for (const auto& [name, count] : rows) {
    SCOPED_TRACE(name);
    const auto& table = info.at(name);
    ASSERT_EQ(table.size(), count);
    // index = position in the order width, centre, primary channel.
    std::vector<std::pair<std::tuple<int, int, int>, std::string>> order;
    for (const auto& [key, row] : table) {
      auto [c, w, f] = ParseKey(key);
      // Width comes first and the primary channel last, so plain tuple comparison gives the order
      // that the indexes must follow.
      order.push_back({{w, f, c}, key});
    }
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); i++) {
      const auto& row = table.at(order[i].second);
      EXPECT_EQ(row.index, i) << order[i].second;
      // Rows must be square with the table before any column is read; a short row would make the
      // indexing below run past its end.
      ASSERT_EQ(row.value.size(), count);
      EXPECT_EQ(row.value[i], "0") << order[i].second;
      auto [c1, w1, f1] = ParseKey(order[i].second);
      for (size_t j = 0; j < count; j++) {
        double v = std::stod(row.value[j]);
        EXPECT_TRUE(v >= -46 && v <= 0) << order[i].second << " " << j;
        auto [c2, w2, f2] = ParseKey(order[j].second);
        // True when one channel's range lies wholly inside the other's: 36_20_5180 covers 5170 to
        // 5190, inside the 5170 to 5250 of 36_80_5210. Partial overlap does not count, so channels
        // 5 and 6 at 20 MHz still need a value below 0.
        bool nested = (f1 - w1 / 2.0 <= f2 - w2 / 2.0 && f2 + w2 / 2.0 <= f1 + w1 / 2.0) ||
                      (f2 - w2 / 2.0 <= f1 - w1 / 2.0 && f1 + w1 / 2.0 <= f2 + w2 / 2.0);
        if (nested)
          EXPECT_EQ(row.value[j], "0") << order[i].second << " vs " << order[j].second;
        else
          EXPECT_LT(v, 0) << order[i].second << " vs " << order[j].second;
      }
    }
  }
  // A count per width notices a row filed under the wrong width, which the totals alone would
  // miss.
  std::map<std::string, std::map<int, int>> widths;
  for (const auto& [name, table] : info)
    for (const auto& [key, row] : table) widths[name][std::get<1>(ParseKey(key))]++;
  EXPECT_EQ(widths["ng"], (std::map<int, int>{{20, 13}, {40, 18}}));
  EXPECT_EQ(widths["na"], (std::map<int, int>{{20, 35}, {40, 29}, {80, 28}, {160, 24}}));
  EXPECT_EQ(widths["be"], (std::map<int, int>{{20, 59}, {40, 58}, {80, 56}, {160, 56}, {320, 48}}));
}

TEST(WifiScanIsolationTables, CalibrationRowsAsMeasured) {
  const auto& info = LoadedIsolationData().channelsIsolationInfo;
  EXPECT_EQ(info.at("ng").at("6_20_2437").index, 5);
  // The first 13 columns are the 20 MHz channels 1 to 13, with channel 6 itself at 0. The other 18
  // are the 40 MHz rows, ordered by centre and then primary channel.
  EXPECT_EQ(Row(info.at("ng"), "6_20_2437"),
            (std::vector<std::string>{"-27", "-22",  "-6",   "-3",   "-1.5", "0",    "-1.5", "-3",
                                      "-6",  "-22",  "-27",  "-32",  "-36",  "-1.4", "-1.4", "0",
                                      "0",   "0",    "0",    "0",    "0",    "0",    "0",    "0",
                                      "0",   "-1.4", "-1.4", "-2.9", "-2.9", "-6",   "-6"}));

  // Finds the column through the other key's own index, so the expectations below name channels
  // instead of positions.
  auto entry = [&](const char* table, const char* rated, const std::string& other) {
    const auto& t = info.at(table);
    return t.at(rated).value.at(t.at(other).index);
  };
  const std::vector<std::pair<std::string, std::string>> na = {
      {"32_20_5160", "-6"},    {"40_20_5200", "-6"},    {"44_20_5220", "-28"},
      {"48_20_5240", "-39"},   {"52_20_5260", "-42"},   {"56_20_5280", "-43"},
      {"60_20_5300", "-44"},   {"64_20_5320", "-45"},   {"68_20_5340", "-45.75"},
      {"100_20_5500", "-46"},  {"196_20_5980", "-46"},  {"36_40_5190", "0"},
      {"40_40_5190", "0"},     {"44_40_5230", "-25"},   {"48_40_5230", "-25"},
      {"52_40_5270", "-39"},   {"64_40_5310", "-44"},   {"100_40_5510", "-45"},
      {"36_80_5210", "0"},     {"48_80_5210", "0"},     {"52_80_5290", "-28"},
      {"100_80_5530", "-44"},  {"36_160_5250", "0"},    {"64_160_5250", "0"},
      {"100_160_5570", "-41"}, {"177_160_5815", "-41"},
  };
  // The wider channels that contain channel 36 expect "0", whichever primary channel they are
  // listed under.
  for (const auto& [other, want] : na) EXPECT_EQ(entry("na", "36_20_5180", other), want) << other;
  const std::vector<std::pair<std::string, std::string>> be = {
      {"33_20_6115", "-6.7"},  {"41_20_6155", "-6.7"}, {"29_20_6095", "-28"},
      {"45_20_6175", "-28"},   {"1_20_5955", "-40"},   {"233_20_7115", "-40"},
      {"33_40_6125", "0"},     {"37_40_6125", "0"},    {"25_40_6085", "-25.2"},
      {"41_40_6165", "-8.6"},  {"33_80_6145", "0"},    {"17_80_6065", "-23.1"},
      {"49_80_6225", "-26.4"}, {"33_160_6185", "0"},   {"1_160_6025", "-21.7"},
      {"65_160_6345", "-32"},  {"1_320_6105", "0"},    {"61_320_6105", "0"},
  };
  for (const auto& [other, want] : be) EXPECT_EQ(entry("be", "37_20_6135", other), want) << other;
}

TEST(WifiScanIsolationKeys, CentreFrequencyPerChannelKey) {
  const auto& keys = LoadedIsolationData().isolationKeys;
  EXPECT_EQ(keys.at(2400).at("6_20"), 2437);
  // Primary 5 with the secondary channel below (2422) or above (2442): the later key in sorted
  // order wins, as in the noise estimate.
  EXPECT_EQ(keys.at(2400).at("5_40"), 2442);
  EXPECT_EQ(keys.at(2400).at("1_40"), 2422);
  EXPECT_EQ(keys.at(2400).at("13_40"), 2462);
  EXPECT_EQ(keys.at(5000).at("36_80"), 5210);
  EXPECT_EQ(keys.at(5000).at("165_80"), 5855);
  EXPECT_EQ(keys.at(6000).at("37_20"), 6135);
  EXPECT_EQ(keys.at(6000).at("1_320"), 6105);
  EXPECT_EQ(keys.at(6000).at("189_320"), 6745);
  // The channel key keeps channel and width; the centre is split off as the value.
  EXPECT_EQ(createIsolationKeys("36_80_5210"), (std::pair<std::string, uint16_t>{"36_80", 5210}));
}

TEST(WifiScanSortedKeys, NumericPartsThenLength) {
  ChannelTable t;
  for (const char* k :
       {"13_20_2472", "5_40_2442", "5_40_2422", "2_20_2417", "5_40", "10_20_2457", "5_20_2432"})
    t[k] = {};
  // Parts compare as numbers, so "2_20_2417" comes before "10_20_2457", which text order would
  // reverse. "5_40" precedes "5_40_2422" because it ends first.
  EXPECT_EQ(*GetSortedKeys(t),
            (std::vector<std::string>{"2_20_2417", "5_20_2432", "5_40", "5_40_2422", "5_40_2442",
                                      "10_20_2457", "13_20_2472"}));
  t["x_20_1"] = {};  // must not break the sort
  // Checks the count alone: comparisons with "x_20_1" answer "not less" both ways, so its place
  // depends on the iteration order of the unordered map.
  EXPECT_EQ(GetSortedKeys(t)->size(), 8u);
}

// Sets the fields that the rating uses and leaves the others at their defaults. `centre` is passed
// in because the rating does not derive it from the channel.
Network Net(uint16_t band, uint16_t channel, uint16_t width, uint16_t centre, int8_t rssi,
            bool above = false) {
  Network n;
  n.channelBand = band;
  n.channel = channel;
  n.channelWidth = width;
  n.frequencyInfo.central = centre;
  n.rssi = rssi;
  n.Channel40MhzAbove = above;
  return n;
}

ChannelHealth Rate(const std::vector<Network>& networks) {
  const auto& d = LoadedIsolationData();
  return *CalculateChannelHealthData(networks, d.channelsIsolationInfo,
                                     d.channelsIsolationInfoSortedKeys);
}

// Repeats the capacity ratio behind the ratings, so a test can check how far a value lies from a
// threshold and not just its label.
double Ratio(double noise, int width) {
  return width * std::log2(1 + targetSignalMWatts / noise) / maxCapacity(width);
}

TEST(WifiScanChannelHealth, EmptyScanRatesEverythingExcellent) {
  auto health = Rate({});
  const std::map<std::string, std::map<uint16_t, size_t>> counts = {
      {"2400", {{20, 13}, {40, 13}}},
      {"5000", {{20, 35}, {40, 29}, {80, 28}, {160, 24}}},
      {"6000", {{20, 59}, {40, 58}, {80, 56}, {160, 56}, {320, 48}}},
  };
  ASSERT_EQ(health.size(), 3u);
  for (const auto& [band, widths] : counts) {
    ASSERT_EQ(health[band].size(), widths.size()) << band;
    for (const auto& [w, n] : widths) {
      EXPECT_EQ(health[band][w].size(), n) << band << " " << w;
      for (const auto& [ch, rating] : health[band][w])
        EXPECT_EQ(rating, "excellent") << band << " " << w << " " << ch;
    }
  }
  // 10*log10(20) - 114 + 5 is -95.99 dBm, hence the exponent -9.599.
  EXPECT_NEAR(calculateDefaultNoise(20), std::pow(10, -9.599), 1e-12);
}

TEST(WifiScanChannelHealth, WorkedExamples) {
  const auto& d = LoadedIsolationData();
  const auto& table = d.channelsIsolationInfo.at("na");
  const auto& keys = d.channelsIsolationInfoSortedKeys.at(5000);
  NetworkChannelHealthInfo one{-60, 36, 5180, 5000, 20, "", false};
  auto noise = calculateNoiseEstimate({one}, table, keys);
  // -60 dBm less 10 dB, with 0 dB isolation from its own channel, is -70 dBm. The thermal noise
  // near -96 dBm adds about 0.01 dB, well within the tolerance.
  EXPECT_NEAR(10 * std::log10(noise["20_36"]), -70, 0.05);
  // Just above the 0.6 limit, which is why one network at -60 still leaves the channel
  // "excellent".
  EXPECT_NEAR(Ratio(noise["20_36"], 20), 0.61, 0.01);
  EXPECT_EQ(Rate({Net(5000, 36, 20, 5180, -60)})["5000"][20]["36"], "excellent");

  // All three signals are treated as -45, so the rating must not change between them.
  for (int8_t s : {-45, -30, -10}) {
    auto two = Rate({Net(5000, 36, 20, 5180, s), Net(5000, 36, 20, 5180, s)});
    EXPECT_EQ(two["5000"][20]["36"], "fair") << int(s);
    EXPECT_EQ(two["5000"][20]["149"], "excellent");
  }
  NetworkChannelHealthInfo strong{-45, 36, 5180, 5000, 20, "", false};
  // Each network adds -55 dBm, together about 6.3e-6 mW. That gives log2(159) / 21.92 = 0.33,
  // between the limits 0.25 and 0.4 of "fair".
  EXPECT_NEAR(Ratio(calculateNoiseEstimate({strong, strong}, table, keys)["20_36"], 20), 0.33,
              0.01);
}

TEST(WifiScanChannelHealth, SignalClampAndUnknownConfigurations) {
  const auto& d = LoadedIsolationData();
  const auto& table = d.channelsIsolationInfo.at("ng");
  const auto& keys = d.channelsIsolationInfoSortedKeys.at(2400);
  auto at = [&](int8_t signal, uint16_t frequency = 2437) {
    return calculateNoiseEstimate({{signal, 6, frequency, 2400, 20, "", false}}, table, keys);
  };
  // The whole maps can be compared exactly, because clamped signals go through identical
  // arithmetic.
  EXPECT_EQ(at(-20), at(-45));
  EXPECT_EQ(at(-100), at(-85));
  EXPECT_NE(at(-60), at(-85));
  auto quiet = calculateNoiseEstimate({}, table, keys);
  EXPECT_EQ(at(-45, 0), quiet);  // centre 0 matches no key
  EXPECT_EQ(at(-45, 2440), quiet);

  // Channel 6 hurts channel 6 more than channel 11 (0 against -27 dB).
  auto six = at(-60);
  EXPECT_GT(six["20_6"], six["20_11"]);
  EXPECT_GT(six["20_11"], quiet["20_11"]);
  // Two networks at -50 put 2e-6 mW on channel 6, a ratio of about 0.41 and so "good". Channel 11
  // gets the same power less 27 dB and stays near 0.81.
  auto health = Rate({Net(2400, 6, 20, 2437, -50), Net(2400, 6, 20, 2437, -50)});
  EXPECT_NE(health["2400"][20]["6"], "excellent");
  EXPECT_EQ(health["2400"][20]["11"], "excellent");
  EXPECT_EQ(Rate({Net(2400, 6, 20, 0, -45), Net(2400, 6, 20, 0, -45)}), Rate({}));
  // Band 900 has no table, so its networks leave the ratings as they are for an empty scan.
  EXPECT_EQ(Rate({Net(900, 6, 20, 2437, -45), Net(900, 6, 20, 2437, -45)}), Rate({}));
}

TEST(WifiScanChannelHealth, TwoFourGigahertzFortyMegahertz) {
  const auto& d = LoadedIsolationData();
  const auto& table = d.channelsIsolationInfo.at("ng");
  const auto& keys = d.channelsIsolationInfoSortedKeys.at(2400);
  // A network on 1 (20 MHz) is isolated differently from the two 40 MHz rows of primary 5.
  NetworkChannelHealthInfo net{-50, 1, 2412, 2400, 20, "", false};
  auto noise = calculateNoiseEstimate({net}, table, keys);
  double isolationAbove = std::stod(table.at("5_40_2442").value.at(table.at("1_20_2412").index));
  double isolationBelow = std::stod(table.at("5_40_2422").value.at(table.at("1_20_2412").index));
  // If both rows held the same value, the check below could not tell which of them was used.
  ASSERT_NE(isolationAbove, isolationBelow);
  // "5_40_2442" sorts after "5_40_2422" and overwrites the shared key "40_5", so the value for the
  // secondary channel above is expected.
  EXPECT_SAME_NOISE(noise["40_5"],
                    calculateDefaultNoise(40) + std::pow(10, (isolationAbove - 10 - 50) / 10));

  // A 2.4 GHz network with its secondary channel above is read from its own row for 40 MHz rows.
  ChannelTable t = Table({{"1_20_2412", {"0", "-3", "-20"}},
                          {"1_40_2422", {"-5", "0", "-7"}},
                          {"9_40_2462", {"-30", "-11", "0"}}});
  auto sorted = *GetSortedKeys(t);
  NetworkChannelHealthInfo above{-50, 1, 2422, 2400, 40, "", true};
  // The network matches row 1, "1_40_2422". For the rated row 2 its own row gives column 2, -7,
  // where the rated row would give column 1, -11.
  auto n = calculateNoiseEstimate({above}, t, sorted);
  EXPECT_SAME_NOISE(n["40_9"],
                    calculateDefaultNoise(40) + std::pow(10, (-7 - 10 - 50) / 10.0));  // own row
  EXPECT_SAME_NOISE(n["20_1"],
                    calculateDefaultNoise(20) + std::pow(10, (-3 - 10 - 50) / 10.0));  // rated row
  // Without the flag the same pair is read from the rated row, so -7 changes to -11.
  above.Channel40MhzAbove = false;
  n = calculateNoiseEstimate({above}, t, sorted);
  EXPECT_SAME_NOISE(n["40_9"], calculateDefaultNoise(40) + std::pow(10, (-11 - 10 - 50) / 10.0));
}

TEST(WifiScanChannelHealth, EntriesThatAreNoNumberCountAsMinus37) {
  std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"1_20_2412", {"0", "abc", "0.0", "-0", "", "-12"}}};
  // Channels 2 to 6 get rows with no values. They exist so that a network can be placed on them
  // and select columns 1 to 5 of channel 1's row.
  for (int i = 1; i < 6; i++)
    rows.push_back({std::to_string(i + 1) + "_20_" + std::to_string(2412 + 5 * i), {}});
  ChannelTable t = Table(rows);
  auto sorted = *GetSortedKeys(t);
  for (int i = 1; i < 6; i++) {
    NetworkChannelHealthInfo net{-50, uint16_t(i + 1), uint16_t(2412 + 5 * i), 2400, 20, "", false};
    // Columns 1 to 4 hold "abc", "0.0", "-0" and an empty text, which must all read as -37; column
    // 5 holds a proper "-12" as the control.
    double want = i == 5 ? -12 : -37;
    EXPECT_SAME_NOISE(calculateNoiseEstimate({net}, t, sorted)["20_1"],
                      calculateDefaultNoise(20) + std::pow(10, (want - 10 - 50) / 10))
        << i;
  }
}

// Scans rate at the same time, and the first of them loads the isolation data.
TEST(WifiScanChannelHealth, ConcurrentScans) {
  std::vector<Network> nets = {Net(2400, 6, 20, 2437, -50), Net(5000, 36, 80, 5210, -60),
                               Net(6000, 37, 20, 6135, -70)};
  // Sized before the threads start, so each one writes its own element and nothing is reallocated
  // under them.
  std::vector<ChannelHealth> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); i++)
    threads.emplace_back([&, i] { results[i] = Rate(nets); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  // One network at -50 leaves 1e-6 mW on channel 6, and log2(1001) / 21.92 is about 0.45, in the
  // "good" range.
  EXPECT_EQ(results[0].at("2400").at(20).at("6"), "good");
}

TEST(WifiScanChannelHealth, AgreesWithTheReferenceOnRandomScans) {
  const auto& d = LoadedIsolationData();
  // Copied into a vector so that a random number from 0 to 2 can select the band.
  std::vector<std::pair<uint16_t, std::vector<std::string>>> keys(
      d.channelsIsolationInfoSortedKeys.begin(), d.channelsIsolationInfoSortedKeys.end());
  // A fixed seed makes a failing scan number reproducible in the same build.
  std::mt19937 rng(20261217);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  testkit::TempDir dir("tv-wifiscan-health");
  std::string path = dir / "networks.json";
  std::set<std::string> ratings;
  for (int scan = 0; scan < 25; scan++) {
    std::vector<Network> nets;
    // Scan 0 is empty, so the reference is also compared on thermal noise alone.
    int count = scan == 0 ? 0 : pick(1, 80);
    for (int i = 0; i < count; i++) {
      const auto& [band, list] = keys[pick(0, 2)];
      // Taken from the table's own keys, so the network matches a row unless the lines below
      // change it.
      auto [c, w, f] = ParseKey(list[pick(0, int(list.size()) - 1)]);
      // The range reaches past both clamp limits, -85 and -45.
      Network n = Net(band, c, w, f, int8_t(pick(-100, -20)), pick(0, 1));
      // About one network in ten loses its centre and one in twenty moves to an unrated band; both
      // sides must ignore these alike.
      if (pick(0, 9) == 0) n.frequencyInfo.central = 0;
      if (pick(0, 19) == 0) n.channelBand = 900;
      nets.push_back(n);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reference reads it. Each scan overwrites the last one.
    std::ofstream(path) << tv::json::Encode(nets);
    std::string cmd = "python3 " TV_SOURCE_DIR
                      "/service/daemon/wifi-scan/isolation/channel_health_ref.py " TV_ISOLATION_DIR
                      " " +
                      path;
    auto [status, out] = testkit::RunTool(cmd);
    ASSERT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto health = Rate(nets);
    // Compared as text, so key order and formatting must agree as well as the ratings; the nested
    // std::map types keep the keys sorted.
    EXPECT_EQ(tv::json::Encode(health), out) << "scan " << scan;
    for (auto& [b, ws] : health)
      for (auto& [w, chs] : ws)
        for (auto& [ch, r] : chs) ratings.insert(r);
  }
  EXPECT_EQ(ratings.size(), 4u);  // the scans reach every rating
}

}  // namespace
}  // namespace tv::wifiscan
