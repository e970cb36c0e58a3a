// The merge of the scan rows the pages post with netsh's BSSID list and the gateway console's
// device list: one analysed network per usable row, the connected network marked, and the
// channel health of the whole scan.
//
//   auto result = windowsscan::HandleScanData(netshText, rows, *networkData, false, system);
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/util/api_network_data.h"
#include "daemon/util/interface_data.h"
#include "daemon/util/varno_topology.h"
#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/scan_records.h"
#include "daemon/windowsScan/netsh.h"
#include "kit/error.h"

namespace tv::windowsscan {

using wifiscan::Network;
using wifiscan::WindowsWifiInfo;

// What the scan asks of the machine; the service's own sources unless a test gives others.
struct ScanSystem {
  CommandFn run;                                      // netsh, with the scan's 10 s limit;
                                                      // called from two threads at once
  std::function<util::Interface()> defaultInterface;  // the default interface (its `Net`)
  std::function<std::optional<std::string>()> wifiDefaultGw;
  std::function<Result<util::DeviceNetworkInfo>(const std::string& address)> deviceInfo;
};

struct ScanResult {
  std::vector<Network> networks;
  wifiscan::ChannelHealth channelHealth;
  Error error;
};

// Rows are analysed in chunks of this many, on at most kChunkWorkers threads.
inline constexpr size_t kChunkSize = 5;
inline constexpr size_t kChunkWorkers = 8;

// parseNetshOutput (its error ignored), then handleScannedData.
ScanResult HandleScanData(std::string_view netshText, const ConnectedNetwork& connected,
                          const std::vector<WindowsWifiInfo>& rows, util::ApiNetworkData& cache,
                          bool skipChannelHealth, const ScanSystem& system);

// With the connected network netsh named: a console refetch when the cache is stale or the
// connected BSSID changed, the rows in chunks, the connected mark, the channel health.
ScanResult handleScannedData(const NetshNetworks& netsh, const ConnectedNetwork& connectedNetwork,
                             const std::vector<WindowsWifiInfo>& rows, util::ApiNetworkData& cache,
                             bool skipChannelHealth, const ScanSystem& system);

// The analysed network of one row, or none: no SSID, no HT/VHT/HE/EHT element, no primary
// channel or no usable centre frequency. `connected` is set when it is the connected network.
std::optional<Network> AnalyseRow(const WindowsWifiInfo& row, const NetshNetworks& netsh,
                                  const std::vector<discovery::utils::DiscoveredDevice>& devices,
                                  const std::string& connectedBssid, std::atomic<bool>& connected);

// Completes channel, band and generation of a netsh record from the row's elements (nothing
// changes when netsh gave all three).
void parseScannedNetwork(WindowsBSSIDInfo& record,
                         const wifiscan::BeaconImportantElementsReader& elements);

// Marks the first network whose BSSID is in range of the connected BSSID; else the strongest
// network with the connected SSID (the earliest on a tie).
void markConnectedNetwork(std::vector<Network>& networks, const std::string& connectedBssid,
                          const std::string& connectedSsid);

}  // namespace tv::windowsscan
