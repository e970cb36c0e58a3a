// Fixed 802.11 tables of the Wi-Fi analysis. Built on first use and only read afterwards,
// so every lookup is safe from any number of threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kit/json.h"

namespace tv::wifiscan {

// One row of the MCS table.
struct WifiMcs {
  std::string Modulation;
  double Coding = 0;
  int8_t CodedBitsNumber = 0;  // coded bits per subcarrier

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("modulation", &WifiMcs::Modulation),
                           Field("coding", &WifiMcs::Coding),
                           Field("codedBitsNumber", &WifiMcs::CodedBitsNumber));
  }
};

// Symbol timing in microseconds: 802.11n/ac with the short guard interval, 802.11ax/be.
inline constexpr double tDft = 3.2;
inline constexpr double tGi = 0.4;
inline constexpr double Wifi67tDft = 12.8;
inline constexpr double Wifi67tGi = 0.8;

// Row `index` of the MCS table; an unknown index reads as the empty row.
const WifiMcs& McsRow(int index);
const std::map<int, WifiMcs>& mcsMap();

// Data subcarriers per channel width (MHz); 0 for a width not listed.
int nSd(uint16_t width);       // 802.11n/ac
int Wifi6nSd(uint16_t width);  // 802.11ax
int Wifi7nSd(uint16_t width);  // 802.11be

// Default maximum channel width of a Wi-Fi generation in a band; 0 when not listed.
uint16_t MaxSupportedChannelWidth(uint8_t generation, uint16_t band);

// 5 GHz centre channel number -> centre frequency (MHz); 0 when not listed.
uint16_t CenterFreq5GHz(uint16_t channel);
bool HasCenterFreq5GHz(uint16_t channel);

// Radio protocol text of a gateway-console device -> Wi-Fi generation; 0 when unknown.
uint8_t VarnoWifiVersion(const std::string& protocol);

}  // namespace tv::wifiscan
