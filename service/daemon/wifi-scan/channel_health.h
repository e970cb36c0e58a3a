// Channel health: rates every channel configuration of the 2.4, 5 and 6 GHz bands from the
// networks of one scan, using the channel-isolation tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/wifi-scan/capabilities.h"
#include "daemon/wifi-scan/records.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::wifiscan {

struct ChannelTableRow {
  uint16_t index = 0;
  std::vector<std::string> value;  // isolation in dB against the row of each index
  // `value` as power ratios (10^(dB/10)), made once when the table is loaded: a scan weighs
  // every network against every row, and reading the texts there cost a fifth of its time.
  std::vector<double> gain;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("index", &ChannelTableRow::index),
                           Field("value", &ChannelTableRow::value));
  }
};

// Table key ("36_80_5210") -> row.
using ChannelTable = std::unordered_map<std::string, ChannelTableRow>;
// Table name ("ng", "na", "be") -> table.
using ChannelsIsolationInfo = std::map<std::string, ChannelTable>;
// Band -> the keys of the band's table in sorted order.
using SortedKeys = std::map<uint16_t, std::vector<std::string>>;
// Band text -> width -> primary channel text -> rating.
using ChannelHealth = std::map<std::string, std::map<uint16_t, std::map<std::string, std::string>>>;

inline constexpr double targetSignalMWatts = 1e-3;  // -30 dBm

struct NetworkChannelHealthInfo {
  int8_t Signal = 0;
  uint16_t Channel = 0;
  uint16_t Frequency = 0;
  uint16_t Band = 0;
  uint16_t Width = 0;
  std::string Bssid;
  bool Channel40MhzAbove = false;
};

// Thermal noise over `width` MHz plus a 5 dB noise figure, in mW.
double calculateDefaultNoise(int width);
// width * log2(1 + target / default noise) for 20 to 320 MHz; 0 for another width.
double maxCapacity(uint16_t width);
// "2400" -> "ng", "5000" -> "na", "6000" -> "be"; empty otherwise.
std::string_view WifiBandToStandart(std::string_view band);

// The three tables with their power ratios.
tv::Result<ChannelsIsolationInfo> GetChannelsIsolationInformation();
// Fills every row's `gain` from its `value`: text that is no number, or reads as zero without
// being "0", counts as -37 dB.
void ConvertIsolationValues(ChannelTable& table);
// "36_80_5210" -> ("36_80", 5210).
std::pair<std::string, uint16_t> createIsolationKeys(std::string_view key);
ChannelsIsolationInfo InitIsolationInfo(IsolationKeys& keys);
tv::Result<std::vector<std::string>> GetSortedKeys(const ChannelTable& table);

// Noise key ("20_6": width, primary channel) -> noise power in mW. The rows' `gain` is read
// (ConvertIsolationValues); an entry it lacks counts as -37 dB.
std::map<std::string, double> calculateNoiseEstimate(
    const std::vector<NetworkChannelHealthInfo>& networks, const ChannelTable& table,
    const std::vector<std::string>& sortedKeys);

tv::Result<ChannelHealth> CalculateChannelHealthData(const std::vector<Network>& networks,
                                                     const ChannelsIsolationInfo& info,
                                                     const SortedKeys& sortedKeys);

// The isolation data of the scan package, loaded once on first use and only read afterwards.
struct IsolationData {
  ChannelsIsolationInfo channelsIsolationInfo;
  IsolationKeys isolationKeys;
  SortedKeys channelsIsolationInfoSortedKeys;
};
const IsolationData& LoadedIsolationData();

}  // namespace tv::wifiscan
