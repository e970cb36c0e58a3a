// libFuzzer target: element list -> selection -> analysis -> speed and frequencies.
// Built only with -DTV_FUZZ=ON and clang (see README.md of this folder).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "daemon/logger/log.h"
#include "daemon/wifi-scan/capabilities.h"
#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/tables.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Short elements are logged at debug level; keep the run's output to findings.
  tv::logger::SetActive(std::make_shared<tv::logger::StdOutLogger>(3));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::wifiscan;
  if (size < 1) return 0;
  // The first byte picks the band and the generation the scan would pass in.
  static constexpr uint16_t kBands[] = {2400, 5000, 6000, 0};
  NetworkData network{kBands[data[0] & 0x03], static_cast<uint8_t>((data[0] >> 2) & 0x07)};
  auto list = MapBeaconElementsFromReader(std::span<const uint8_t>(data + 1, size - 1));
  if (!list.ok()) return 0;
  auto elements = ParseBeaconElementsReader(*list);
  BeaconParsedInfo info;
  info.ChannelWidth = 20;
  info.MaxChannelWidth = MaxSupportedChannelWidth(network.WifiType, network.Band);
  ParseBeaconInfoReader(info, network, elements);

  Network n;
  n.wifiType = network.WifiType;
  n.mcsInfo = info.Mcs;
  n.mcsInfo.speedCapabilities = CalculateSpeedCapabilities(n, info.MaxChannelWidth);
  n.channelBand = network.Band;
  n.channelWidth = info.ChannelWidth;
  if (!elements.DsParameterSet.Body.empty()) n.channel = elements.DsParameterSet.Body[0];
  auto centre =
      CalculateCenterFrequency(n.channel, n.channelWidth, info.Channel40MhzAbove, n.channelBand);
  if (centre.ok()) n.frequencyInfo.central = *centre;
  SetFrequencyInfo(n, IsolationKeys{});
  (void)CalculateDistanceFromRssi(n.frequencyInfo.central, -60);
  return 0;
}
