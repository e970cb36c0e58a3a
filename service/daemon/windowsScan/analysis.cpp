#include "daemon/windowsScan/analysis.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "daemon/logger/log.h"
#include "daemon/wifi-scan/capabilities.h"
#include "daemon/wifi-scan/channel_health.h"
#include "daemon/wifi-scan/tables.h"
#include "daemon/wifi-scan/vendor.h"
#include "kit/waitgroup.h"
#include "tivoran-discovery/logger/logger.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::windowsscan {
namespace {

using discovery::utils::DiscoveredDevice;

// The text form of an IPv4 or IPv6 address; empty when `text` is neither.
std::string AddressText(const std::string& text) {
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1)
    return inet_ntop(AF_INET, buf, out, sizeof out) ? out : "";
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1)
    return inet_ntop(AF_INET6, buf, out, sizeof out) ? out : "";
  return "";
}

// The side of the secondary channel of a 40 MHz channel where the announced side cannot be:
// 2.4 GHz channels 1-4 have no channel 4 below them, 10-13 none above; at 5 and 6 GHz the
// pairs are fixed by the band plan.
void CorrectSecondarySide(Network& n) {
  if (n.channelWidth != 40) return;
  uint16_t c = n.channel;
  if (n.channelBand == 2400) {
    if (c <= 4) n.Channel40MhzAbove = true;
    if (c > 9) n.Channel40MhzAbove = false;
  } else if (n.channelBand == 6000) {
    if (c > 228) n.Channel40MhzAbove = false;
    if (c == 1) n.Channel40MhzAbove = true;
  } else if (n.channelBand == 5000 && c > 160) {
    // Pairs 149/153 ... 173/177 and 184/188, 192/196.
    uint16_t first = c >= 184 ? 184 : 149;
    n.Channel40MhzAbove = c >= first && (c - first) % 8 == 0;
  }
}

// The centre of a 320 MHz channel at 6 GHz from the EHT Operation element: the two 320 MHz
// channelizations overlap, so the primary channel alone does not tell it. Only the centres of
// the band's 320 MHz channels count (channel 31, 95, 159 and, second channelization, 63, 127,
// 191), and only one whose channel holds the whole primary 20 MHz channel: any other centre
// would put the channel over the band's edge or on no channel at all. 0 otherwise.
uint16_t Centre320(const Network& n, const wifiscan::BeaconParsedInfo& info) {
  if (n.channelBand != 6000 || info.ChannelWidth != 320) return 0;
  static constexpr uint8_t kCentres[] = {31, 63, 95, 127, 159, 191};
  if (std::find(std::begin(kCentres), std::end(kCentres), info.EhtCentreChannel) ==
      std::end(kCentres))
    return 0;
  int centre = 5950 + 5 * info.EhtCentreChannel;
  int primary = 5950 + 5 * n.channel;
  return std::abs(centre - primary) + 10 <= 160 ? static_cast<uint16_t>(centre) : 0;
}

}  // namespace

void parseScannedNetwork(WindowsBSSIDInfo& r, const wifiscan::BeaconImportantElementsReader& e) {
  if (r.Channel != 0 && r.Band != 0 && r.WifiType != 0) return;
  if (e.DsParameterSet.Present() && !e.DsParameterSet.Body.empty())
    r.Channel = e.DsParameterSet.Body[0];
  r.WifiType = 4;
  if (e.HtOperation.Present() && r.Channel == 0 && !e.HtOperation.Body.empty())
    r.Channel = e.HtOperation.Body[0];
  if (e.VhtCapabilities.Present()) r.WifiType = 5;
  // VHT and EHT Operation carry no primary channel (their first octets are the channel width and
  // the operation parameters): the primary comes from DS, HT or the 6 GHz information.
  if (e.HeCapabilities.Present()) r.WifiType = 6;
  if (e.HeOperation.Present()) {
    if (auto op = wifiscan::HeOperation6GHz(e.HeOperation.Body)) {
      if (r.Channel == 0) r.Channel = op->primary;
      r.Band = 6000;
    }
  }
  if (e.EhtCapabilities.Present()) r.WifiType = 7;
  // Channel 14 is the last 2.4 GHz channel; 5 GHz channels start at 32.
  if (r.Band != 6000) r.Band = r.Channel > 14 ? 5000 : 2400;
}

std::optional<Network> AnalyseRow(const WindowsWifiInfo& row, const NetshNetworks& netsh,
                                  const std::vector<DiscoveredDevice>& devices,
                                  const std::string& connectedBssid, std::atomic<bool>& connected) {
  using namespace wifiscan;
  if (row.ssid.empty()) return std::nullopt;
  std::string canonical = discovery::utils::SanitizeMac(row.bss_id);
  WindowsBSSIDInfo record;
  if (auto it = netsh.find(canonical); it != netsh.end()) record = it->second;

  BeaconImportantElementsReader elements;
  if (auto list = MapBeaconElementsFromReader(row.information_frame); list.ok())
    elements = ParseBeaconElementsReader(*list);
  parseScannedNetwork(record, elements);
  BeaconParsedInfo info;
  info.ChannelWidth = 20;
  info.MaxChannelWidth = MaxSupportedChannelWidth(record.WifiType, record.Band);
  ParseBeaconInfoReader(info, NetworkData{record.Band, record.WifiType}, elements);
  if (info.IsCorrupted || record.Channel == 0) return std::nullopt;

  Network n;
  n.ssid = row.ssid;
  n.bssid = row.bss_id;
  n.rssi = row.rssi;
  n.channel = record.Channel;
  n.channelBand = record.Band;
  n.wifiType = record.WifiType;
  n.security = record.Security;
  n.clients = record.Clients;
  n.channelWidth = info.ChannelWidth;
  n.mcsInfo.ss = info.Mcs.ss;
  n.mcsInfo.mcsIndex = info.Mcs.mcsIndex;
  n.Channel40MhzAbove = info.Channel40MhzAbove;
  n.utilization = info.Utilization != 0 ? info.Utilization : record.Utilization;
  n.distance = CalculateDistanceFromRssi(record.Band, row.rssi);
  // Compared as addresses: the shell's text may differ from netsh's in case or separators.
  if (!connectedBssid.empty() && canonical == connectedBssid) {
    n.isConnected = true;
    connected = true;
  }
  NetworkVendor(row.bss_id, n, true);
  AddVarnoData(n, row.bss_id, devices);
  CorrectSecondarySide(n);

  n.frequencyInfo.central = Centre320(n, info);
  if (n.frequencyInfo.central == 0) {
    auto centre =
        CalculateCenterFrequency(n.channel, n.channelWidth, n.Channel40MhzAbove, n.channelBand);
    n.frequencyInfo.central = centre.ok() ? *centre : 0;
  }
  SetFrequencyInfo(n, LoadedIsolationData().isolationKeys);
  if (n.frequencyInfo.upper < n.frequencyInfo.lower) return std::nullopt;
  n.mcsInfo.speedCapabilities = CalculateSpeedCapabilities(n, info.MaxChannelWidth);
  return n;
}

void markConnectedNetwork(std::vector<Network>& networks, const std::string& connectedBssid,
                          const std::string& connectedSsid) {
  for (auto& n : networks) {
    auto in = wifiscan::IsBSSIDInRange(n.bssid, connectedBssid);
    if (in.ok() && *in) {
      n.isConnected = true;
      return;
    }
  }
  if (connectedSsid.empty()) return;
  Network* best = nullptr;
  for (auto& n : networks) {
    if (n.ssid == connectedSsid && (!best || n.rssi > best->rssi)) best = &n;
  }
  if (best) best->isConnected = true;
}

ScanResult handleScannedData(const NetshNetworks& netsh, const ConnectedNetwork& connectedNetwork,
                             const std::vector<WindowsWifiInfo>& rows, util::ApiNetworkData& cache,
                             bool skipChannelHealth, const ScanSystem& system) {
  // Named references rather than structured bindings: the chunk tasks' lambda reads them.
  const std::string& connectedBssid = connectedNetwork.first;
  const std::string& connectedSsid = connectedNetwork.second;
  std::string address = AddressText(system.defaultInterface().Net);

  // The device list of this scan is the one present now; a refetch serves the next scans.
  std::string knownBssid = cache.DefaultBssid();
  if (cache.NeedDataRefetch(address) || (!address.empty() && connectedBssid != knownBssid)) {
    discovery::logger::Logger().Infof(
        "Connected bssid changed, refetching network data, (%s -> %s)", knownBssid, connectedBssid);
    cache.SetDefaultBssid(connectedBssid);
    cache.GetNetworkData(address);
  }

  ScanResult result;
  std::mutex mu;
  std::atomic<bool> connected{false};
  std::atomic<size_t> nextChunk{0};
  const size_t chunks = (rows.size() + kChunkSize - 1) / kChunkSize;
  // Each chunk is a task of its own; a few threads run them, so a scan of thousands of rows
  // does not start a thread per chunk.
  auto work = [&] {
    for (size_t c; (c = nextChunk.fetch_add(1)) < chunks;) {
      auto devices = cache.Data();
      size_t end = std::min(rows.size(), (c + 1) * kChunkSize);
      for (size_t i = c * kChunkSize; i < end; i++) {
        auto n = AnalyseRow(rows[i], netsh, devices, connectedBssid, connected);
        if (!n) continue;
        std::lock_guard l(mu);
        result.networks.push_back(std::move(*n));
      }
    }
  };
  {
    WaitGroup tasks;
    for (size_t w = 0; w < std::min(chunks, kChunkWorkers); w++) tasks.Go(work);
    tasks.Wait();
  }

  if (!connected) markConnectedNetwork(result.networks, connectedBssid, connectedSsid);
  if (!skipChannelHealth) {
    const auto& data = wifiscan::LoadedIsolationData();
    auto health = wifiscan::CalculateChannelHealthData(result.networks, data.channelsIsolationInfo,
                                                       data.channelsIsolationInfoSortedKeys);
    if (!health.ok()) {
      logger::Errorf("Error calculating channelHealth data %v", health.error());
      return result;
    }
    result.channelHealth = std::move(*health);
  }
  return result;
}

ScanResult HandleScanData(std::string_view netshText, const ConnectedNetwork& connected,
                          const std::vector<WindowsWifiInfo>& rows, util::ApiNetworkData& cache,
                          bool skipChannelHealth, const ScanSystem& system) {
  auto [netsh, ignored] = parseNetshOutput(netshText);
  return handleScannedData(netsh, connected, rows, cache, skipChannelHealth, system);
}

}  // namespace tv::windowsscan
