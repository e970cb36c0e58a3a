/*
 * Turns a network's decoded settings into a PHY rate, a centre frequency with its lower and upper
 * edges, and a distance from signal strength. CalculateCenterFrequency answers by arithmetic or
 * from the 5 GHz table; where `central` is still 0, SetFrequencyInfo looks it up by primary
 * channel and width instead. Results are 16 bits wide, so edges and distances can wrap.
 */
#include "daemon/wifi-scan/capabilities.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "daemon/wifi-scan/tables.h"

namespace tv::wifiscan {

uint16_t CalculateSpeedCapabilities(const Network& network, uint16_t w) {
  const WifiMcs& row = McsRow(network.mcsInfo.mcsIndex);
  double nsd;
  double symbol;
  if (network.wifiType == 4 || network.wifiType == 5) {
    nsd = nSd(w);
    symbol = tDft + tGi;
  } else {
    nsd = network.wifiType == 6 ? Wifi6nSd(w) : network.wifiType == 7 ? Wifi7nSd(w) : nSd(w);
    symbol = Wifi67tDft + Wifi67tGi;
  }
  // Data bits per symbol over the symbol time, which 1e-6 turns from microseconds into seconds;
  // generation 6 at 80 MHz with 2 streams of MCS 11 gives 1201 Mbit/s.
  double bits = nsd * row.CodedBitsNumber * row.Coding * network.mcsInfo.ss / (symbol * 1e-6);
  return static_cast<uint16_t>(std::llround(bits * 1e-6));
}

tv::Result<uint16_t> CalculateCenterFrequency(uint16_t channel, uint16_t width, bool above,
                                              uint16_t band) {
  uint16_t base = band == 2400 ? 2407 : band == 5000 ? 5000 : band == 6000 ? 5950 : 0;
  uint16_t center = static_cast<uint16_t>(base + 5 * channel);
  if (band == 2400 && channel == 14) center = 2484;  // off the 5 MHz raster
  switch (width) {
    case 20:
      return center;
    case 40:
      return static_cast<uint16_t>(above ? center + 10 : center - 10);
    case 80:
    case 160:
      // `channel` is the block's centre channel here: 42 gives 5210, while primary channel 36 ends
      // in the error.
      if (HasCenterFreq5GHz(channel)) return CenterFreq5GHz(channel);
      break;
    default:
      break;
  }
  static const tv::Error kUnsupported = tv::NewError("unsupported channel configuration");
  return kUnsupported;
}

void SetFrequencyInfo(Network& network, const IsolationKeys& keys) {
  auto& f = network.frequencyInfo;
  if (f.central == 0) {
    auto band = keys.find(network.channelBand);
    if (band != keys.end()) {
      auto key = std::to_string(network.channel) + "_" + std::to_string(network.channelWidth);
      auto it = band->second.find(key);
      if (it != band->second.end()) f.central = it->second;
    }
  }
  uint16_t half = network.channelWidth / 2;
  // With central still 0 this wraps: width 80 gives lower 65496 and upper 40.
  f.lower = static_cast<uint16_t>(f.central - half);
  f.upper = static_cast<uint16_t>(f.central + half);
}

uint16_t CalculateDistanceFromRssi(uint16_t frequencyMhz, double rssi) {
  double d = std::pow(
      10.0, (27.55 - 20 * std::log10(static_cast<double>(frequencyMhz)) + std::fabs(rssi)) / 20);
  d = std::round(d);
  // A frequency of 0 or an absurd RSSI must not become an undefined conversion.
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (!(d <= kMax)) d = kMax;  // also catches NaN
  if (d < std::numeric_limits<int32_t>::min()) d = std::numeric_limits<int32_t>::min();
  // The second cast keeps the low 16 bits: 99377658 becomes 25082, and the cap 2147483647 becomes
  // 65535.
  return static_cast<uint16_t>(static_cast<int32_t>(d));
}

}  // namespace tv::wifiscan
