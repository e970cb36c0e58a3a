// The Wi-Fi scan's entry points: the analysis of the rows the pages post (`Scan`) and the
// connected network with the access points around it (`ConnectedInterfaceTopology`).
//
//   auto [networks, health, err] = wifiscan::Scan(rows, *networkData);
#pragma once

#include "daemon/util/api_network_data.h"
#include "daemon/wifi-scan/scan_records.h"
#include "daemon/windowsScan/analysis.h"
#include "kit/error.h"

namespace tv::wifiscan {

// netsh through the service's command runner, the interface inventory, the console's "/proxy/".
const windowsscan::ScanSystem& DefaultSystem();

// Runs netsh's network listing and analyses the rows with it; a netsh failure gives empty
// results and its error.
windowsscan::ScanResult SystemHanldeScannedData(const ExtraNetworkInfo& info,
                                                util::ApiNetworkData& cache, bool skipChannelHealth,
                                                const windowsscan::ScanSystem& system);

// SystemHanldeScannedData with the channel health.
windowsscan::ScanResult Scan(const ExtraNetworkInfo& info, util::ApiNetworkData& cache,
                             const windowsscan::ScanSystem& system = DefaultSystem());

// Fills `out` with the connected network, the other networks of the scan and the console's view
// of the Wi-Fi link. "wifiIsntConnected" when netsh names no connected network; otherwise the
// scan's error (the record is filled in any case).
Error ConnectedInterfaceTopology(const ExtraNetworkInfo& info, util::ApiNetworkData& cache,
                                 AdvancedNetwork& out,
                                 const windowsscan::ScanSystem& system = DefaultSystem());

}  // namespace tv::wifiscan
