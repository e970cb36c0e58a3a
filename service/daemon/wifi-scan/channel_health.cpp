/*
 * Rates channel configurations by how much Shannon capacity is left once the networks of a scan
 * are added to the thermal noise. Isolation texts are loaded once, turned into power ratios and
 * sorted by key; LoadedIsolationData then shares them read-only between scans. For each scan,
 * CalculateChannelHealthData groups the networks by band, calculateNoiseEstimate sums noise per
 * width and primary channel, and the capacity ratio becomes a rating. ConvertIsolationValues has
 * to run before any estimate, because the estimate reads `gain` and not the texts.
 */
#include "daemon/wifi-scan/channel_health.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "daemon/logger/log.h"
#include "daemon/wifi-scan/isolation/isolation_tables.h"
#include "kit/strings.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::wifiscan {
namespace {

// The whole text must be one number that fits T: "36x", an empty text, or "70000" for uint16_t all
// give nullopt.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Parts compared as integers from the left; a shorter key first when the shared parts are
// equal; a part that is no integer answers "not less".
bool KeyLess(std::string_view a, std::string_view b) {
  auto pa = Split(a, '_');
  auto pb = Split(b, '_');
  for (size_t i = 0; i < pa.size() && i < pb.size(); i++) {
    auto x = ParseNumber<int64_t>(pa[i]);
    auto y = ParseNumber<int64_t>(pb[i]);
    if (!x || !y) return false;
    if (*x != *y) return *x < *y;
  }
  return pa.size() < pb.size();
}

constexpr double kUnreadableIsolationDb = -37;

double PowerRatio(double db) {
  return std::pow(10.0, db / 10);
}

// The power ratio of a row's entry `at`; one the row lacks counts as unreadable.
double IsolationGain(const ChannelTableRow& row, size_t at) {
  // -37 dB is a power ratio of about 2.0e-4.
  static const double unreadable = PowerRatio(kUnreadableIsolationDb);
  return at < row.gain.size() ? row.gain[at] : unreadable;
}

std::string ChannelKey(uint16_t channel, uint16_t width, uint16_t frequency) {
  return std::to_string(channel) + "_" + std::to_string(width) + "_" + std::to_string(frequency);
}

}  // namespace

// -114 dBm is the thermal noise of 1 MHz, and 10*log10(width) scales it: 20 MHz gives 13 - 114 + 5
// = -96 dBm, about 2.5e-10 mW. Width 0 gives 0 mW.
double calculateDefaultNoise(int width) {
  return std::pow(10.0, (10 * std::log10(double(width)) - 114 + 5) / 10);
}

// The best case that ratings are measured against, about 438 for 20 MHz. The table is built once,
// and its 0 for other widths is what the caller tests before dividing.
double maxCapacity(uint16_t width) {
  static const std::map<uint16_t, double> cache = [] {
    std::map<uint16_t, double> m;
    for (uint16_t w : {20, 40, 80, 160, 320})
      m[w] = w * std::log2(1 + targetSignalMWatts / calculateDefaultNoise(w));
    return m;
  }();
  auto it = cache.find(width);
  return it == cache.end() ? 0 : it->second;
}

std::string_view WifiBandToStandart(std::string_view band) {
  if (band == "2400") return "ng";
  if (band == "5000") return "na";
  if (band == "6000") return "be";
  return {};
}

tv::Result<ChannelsIsolationInfo> GetChannelsIsolationInformation() {
  ChannelsIsolationInfo info;
  for (const char* name : {"na", "ng", "be"}) {
    ChannelTable table;
    // One table that fails to decode fails the whole load, so callers get three tables or none.
    if (auto err = tv::json::Decode(IsolationDocument(name), table)) return err;
    ConvertIsolationValues(table);
    info[name] = std::move(table);
  }
  return info;
}

void ConvertIsolationValues(ChannelTable& table) {
  for (auto& [key, row] : table) {
    row.gain.clear();
    row.gain.reserve(row.value.size());
    for (const std::string& text : row.value) {
      auto db = ParseNumber<double>(text);
      // A plain "0" becomes ratio 1, no isolation at all, while "0.0" and "-0" take the unreadable
      // value.
      if (!db || (*db == 0 && text != "0")) db = kUnreadableIsolationDb;
      row.gain.push_back(PowerRatio(*db));
    }
  }
}

std::pair<std::string, uint16_t> createIsolationKeys(std::string_view key) {
  auto parts = Split(key, '_');
  // A missing or unreadable part reads as 0, so "36_80" gives ("36_80", 0).
  auto number = [&](size_t i) -> uint16_t {
    if (i >= parts.size()) return 0;
    return ParseNumber<uint16_t>(parts[i]).value_or(0);
  };
  return {std::to_string(number(0)) + "_" + std::to_string(number(1)), number(2)};
}

ChannelsIsolationInfo InitIsolationInfo(IsolationKeys& keys) {
  // Indexing creates the three bands, so they exist in `keys` even when the load below fails.
  keys[2400];
  keys[5000];
  keys[6000];
  auto info = GetChannelsIsolationInformation();
  if (!info.ok()) {
    tv::discovery::logger::Logger().Error(info.error().Message());
    return {};
  }
  // In sorted key order, so that of two keys with one channel key (2.4 GHz, 40 MHz, secondary
  // channel below and above) the same one wins every time.
  for (const auto& [name, band] : {std::pair{"na", 5000}, {"ng", 2400}, {"be", 6000}}) {
    auto sorted = GetSortedKeys((*info)[name]);
    for (const auto& key : *sorted) {
      auto [channelKey, centre] = createIsolationKeys(key);
      // A later key overwrites an earlier one: "5_40_2422" is followed by "5_40_2442", so "5_40"
      // ends at 2442.
      keys[band][channelKey] = centre;
    }
  }
  return std::move(*info);
}

tv::Result<std::vector<std::string>> GetSortedKeys(const ChannelTable& table) {
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& [key, row] : table) keys.push_back(key);
  // Insertion sort: the order must stay well-defined even for keys that are no numbers.
  for (size_t i = 1; i < keys.size(); i++) {
    for (size_t j = i; j > 0 && KeyLess(keys[j], keys[j - 1]); j--) std::swap(keys[j], keys[j - 1]);
  }
  return keys;
}

std::map<std::string, double> calculateNoiseEstimate(
    const std::vector<NetworkChannelHealthInfo>& networks, const ChannelTable& table,
    const std::vector<std::string>& sortedKeys) {
  // Holds what a network contributes, worked out once instead of for every rated row. `row` points
  // into `table`, which must not change while the sources are in use.
  struct Source {
    const ChannelTableRow* row;
    double signalMw;  // clamped signal less 10 dB, in mW before isolation
    bool above2400;
  };
  std::vector<Source> sources;
  for (const auto& n : networks) {
    // The centre frequency is part of the key, so a network whose centre was not resolved (0) or
    // is off the table adds no noise.
    auto it = table.find(ChannelKey(n.Channel, n.Width, n.Frequency));
    if (it == table.end()) continue;
    // Signals outside -85 to -45 dBm count as the nearer limit, so -20 weighs the same as -45. A
    // network at -60 then enters as -70 dBm, or 1e-7 mW.
    int s = std::clamp<int>(n.Signal, -85, -45);
    sources.push_back({&it->second, PowerRatio(s - 10), n.Band == 2400 && n.Channel40MhzAbove});
  }

  std::map<std::string, double> noise;
  for (const auto& key : sortedKeys) {
    auto rated = table.find(key);
    if (rated == table.end()) continue;
    auto parts = Split(key, '_');
    if (parts.size() < 2) continue;
    auto width = ParseNumber<int>(parts[1]).value_or(0);
    // The key drops the centre, so the rows "5_40_2422" and "5_40_2442" both write "40_5" and the
    // later one in `sortedKeys` stays.
    std::string noiseKey = std::string(parts[1]) + "_" + std::string(parts[0]);
    double total = calculateDefaultNoise(width);
    for (const auto& src : sources) {
      // Normally the rated row is read at the network's index. For a 40 MHz rated row and a 2.4
      // GHz network with its secondary channel above, the network's own row is read at the rated
      // index, which can hold another value.
      double gain = (width == 40 && src.above2400) ? IsolationGain(*src.row, rated->second.index)
                                                   : IsolationGain(rated->second, src.row->index);
      // Powers add in mW, not in dB, so two equal networks double the noise.
      total += gain * src.signalMw;
    }
    noise[noiseKey] = total;
  }
  return noise;
}

tv::Result<ChannelHealth> CalculateChannelHealthData(const std::vector<Network>& networks,
                                                     const ChannelsIsolationInfo& info,
                                                     const SortedKeys& sortedKeys) {
  std::map<uint16_t, std::vector<NetworkChannelHealthInfo>> byBand;
  for (const auto& n : networks) {
    // Filled by position, so the order must follow the fields of NetworkChannelHealthInfo.
    byBand[n.channelBand].push_back({n.rssi, n.channel, n.frequencyInfo.central, n.channelBand,
                                     n.channelWidth, n.bssid, n.Channel40MhzAbove});
  }
  static const ChannelTable kEmptyTable;
  static const std::vector<std::string> kNoKeys;
  static const std::vector<NetworkChannelHealthInfo> kNoNetworks;
  ChannelHealth health;
  // Networks of another band were grouped above but are not looked up here, so they affect no
  // rating.
  for (uint16_t band : {2400, 5000, 6000}) {
    std::string bandText = std::to_string(band);
    auto table = info.find(std::string(WifiBandToStandart(bandText)));
    auto keys = sortedKeys.find(band);
    auto nets = byBand.find(band);
    auto noise = calculateNoiseEstimate(nets == byBand.end() ? kNoNetworks : nets->second,
                                        table == info.end() ? kEmptyTable : table->second,
                                        keys == sortedKeys.end() ? kNoKeys : keys->second);
    for (const auto& [noiseKey, power] : noise) {
      auto parts = Split(noiseKey, '_');
      auto width = ParseNumber<uint16_t>(parts[0]).value_or(0);
      double max = maxCapacity(width);
      if (max == 0) {
        tv::logger::Warningf("Unknown channel width %d MHz in band %s, skipping health calculation",
                             width, bandText);
        continue;
      }
      // The width cancels out, leaving the ratio of the two logarithms. Noise of 1e-7 mW at 20 MHz
      // gives 13.28 / 21.92 = 0.61, "excellent"; two networks at -45 on the same channel give
      // 0.33, "fair".
      double ratio = width * std::log2(1 + targetSignalMWatts / power) / max;
      const char* rating = ratio >= 0.6    ? "excellent"
                           : ratio >= 0.4  ? "good"
                           : ratio >= 0.25 ? "fair"
                                           : "poor";
      health[bandText][width][std::string(parts[1])] = rating;
    }
  }
  return health;
}

const IsolationData& LoadedIsolationData() {
  // The initialisation of a function-local static runs once even when several threads arrive
  // together. A failed load leaves the tables empty for the rest of the process, and ratings then
  // come out empty.
  static const IsolationData data = [] {
    IsolationData d;
    d.channelsIsolationInfo = InitIsolationInfo(d.isolationKeys);
    const std::pair<uint16_t, const char*> bands[] = {{2400, "ng"}, {5000, "na"}, {6000, "be"}};
    for (const auto& [band, name] : bands) {
      auto table = d.channelsIsolationInfo.find(name);
      if (table == d.channelsIsolationInfo.end()) continue;
      d.channelsIsolationInfoSortedKeys[band] = *GetSortedKeys(table->second);
    }
    return d;
  }();
  return data;
}

}  // namespace tv::wifiscan
