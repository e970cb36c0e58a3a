/*
 * Answers the analysis's lookups from constant data, with maps for sparse or text keys and
 * switches for the few widths and generations. A key that is not listed is no error: it gives 0 or
 * an empty row, so callers must check for that before dividing by the result.
 */
#include "daemon/wifi-scan/tables.h"

#include <unordered_map>

namespace tv::wifiscan {

const std::map<int, WifiMcs>& mcsMap() {
  // The fractions need a floating-point operand: `5 / 6` in integers would be 0.
  static const std::map<int, WifiMcs> table = {
      {0, {"bpsk", 1.0 / 2, 1}},
      {1, {"qpsk", 1.0 / 2, 2}},
      {2, {"qpsk", 3.0 / 4, 2}},
      {3, {"qam_16", 1.0 / 2, 4}},
      {4, {"qam_16", 3.0 / 4, 4}},
      {5, {"qam_64", 2.0 / 3, 6}},
      {6, {"qam_64", 3.0 / 4, 6}},
      {7, {"qam_64", 5.0 / 6, 6}},
      {8, {"qam_256", 3.0 / 4, 8}},
      {9, {"qam_256", 5.0 / 6, 8}},
      {10, {"qam_1024", 3.0 / 4, 10}},
      {11, {"qam_1024", 5.0 / 6, 10}},
      {12, {"qam_4096", 3.0 / 4, 12}},
      {13, {"qam_4096", 5.0 / 6, 12}},
      // Two extra rows the analysis has always carried.
      {14, {"bpsk", 1.0 / 2, 1}},
      {15, {"bpsk", 1.0 / 2, 1}},
  };
  return table;
}

const WifiMcs& McsRow(int index) {
  // Static because the function returns a reference, which must outlive the call. Its zero coding
  // and bit count turn a rate computed from it into 0.
  static const WifiMcs empty;
  const auto& table = mcsMap();
  auto it = table.find(index);
  return it == table.end() ? empty : it->second;
}

// Example for one stream at 80 MHz with MCS 9: 234 * 8 * 5/6 = 1560 bits per symbol, over tDft +
// tGi = 3.6 µs, is about 433 Mbit/s.
int nSd(uint16_t width) {
  switch (width) {
    case 20:
      return 52;
    case 40:
      return 108;
    case 80:
      return 234;
    case 160:
      return 468;
    default:
      return 0;
  }
}

// The same sum with the longer symbol, at 80 MHz with MCS 11: 980 * 10 * 5/6 over 13.6 µs is about
// 600 Mbit/s.
int Wifi6nSd(uint16_t width) {
  switch (width) {
    case 20:
      return 234;
    case 40:
      return 468;
    case 80:
      return 980;
    case 160:
      return 1960;
    default:
      return 0;
  }
}

int Wifi7nSd(uint16_t width) {
  return width == 320 ? 3920 : Wifi6nSd(width);
}

// `band` must be exactly 2400, 5000 or 6000; a channel frequency such as 5180 gives 0. Generation
// 7 is not listed and gives 0 too.
uint16_t MaxSupportedChannelWidth(uint8_t generation, uint16_t band) {
  switch (generation) {
    case 4:
      return (band == 2400 || band == 5000) ? 40 : 0;
    case 5:
      return band == 5000 ? 80 : 0;
    case 6:
      return (band == 2400 || band == 5000 || band == 6000) ? 80 : 0;
    default:
      return 0;
  }
}

// Keys are centre channels, not primary ones: 36 is not found, while 42 gives 5000 + 5 * 42 =
// 5210.
static const std::map<uint16_t, uint16_t>& centerFreqMap() {
  static const std::map<uint16_t, uint16_t> table = {{42, 5210},  {50, 5250},  {58, 5290},
                                                     {106, 5530}, {114, 5570}, {122, 5610},
                                                     {138, 5690}, {155, 5775}};
  return table;
}

uint16_t CenterFreq5GHz(uint16_t channel) {
  auto it = centerFreqMap().find(channel);
  return it == centerFreqMap().end() ? 0 : it->second;
}

bool HasCenterFreq5GHz(uint16_t channel) {
  return centerFreqMap().count(channel) != 0;
}

// The match is exact and case-sensitive, so "ax" gives 6 and "AX" gives 0.
uint8_t VarnoWifiVersion(const std::string& protocol) {
  static const std::unordered_map<std::string, uint8_t> table = {{"b", 1},  {"a", 2},  {"g", 3},
                                                                 {"n", 4},  {"na", 4}, {"ng", 4},
                                                                 {"ac", 5}, {"ax", 6}, {"be", 7}};
  auto it = table.find(protocol);
  return it == table.end() ? 0 : it->second;
}

}  // namespace tv::wifiscan
