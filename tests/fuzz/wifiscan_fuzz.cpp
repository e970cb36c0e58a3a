// The Wi-Fi scan's readers. The first byte picks what the rest is:
//   0: an element list -> selection -> analysis -> speed and frequencies (byte 1: band, generation)
//   1: netsh's network listing and its interface listing
//   2: a body posted to /wifi/scan, and the analysis of every row it holds
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "daemon/wifi-scan/capabilities.h"
#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/request.h"
#include "daemon/wifi-scan/tables.h"
#include "daemon/windowsScan/analysis.h"
#include "daemon/windowsScan/netsh.h"

namespace {

using namespace tv::wifiscan;

void Elements(const uint8_t* data, size_t size) {
  if (size < 1) return;
  static constexpr uint16_t kBands[] = {2400, 5000, 6000, 0};
  NetworkData network{kBands[data[0] & 0x03], static_cast<uint8_t>((data[0] >> 2) & 0x07)};
  auto list = MapBeaconElementsFromReader(std::span<const uint8_t>(data + 1, size - 1));
  if (!list.ok()) return;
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
}

void Netsh(std::string_view text) {
  auto [records, err] = tv::windowsscan::parseNetshOutput(text);
  (void)tv::windowsscan::parseConnectedNetwork(text);
  // The records as the scan reads them: every row whose BSSID netsh listed.
  for (const auto& [bssid, record] : records) (void)record.Security.size();
}

void Body(std::string_view body) {
  ExtraNetworkInfo info;
  if (DecodeExtraNetworkInfo(body, info)) return;
  std::atomic<bool> connected{false};
  for (const auto& row : info.windows)
    (void)tv::windowsscan::AnalyseRow(row, {}, {}, "02:00:00:00:00:01", connected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      Elements(data + 1, size - 1);
      break;
    case 1:
      Netsh(rest);
      break;
    default:
      Body(rest);
      break;
  }
  return 0;
}
