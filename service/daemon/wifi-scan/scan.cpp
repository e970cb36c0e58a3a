/*
 * Ties netsh's listings to the posted rows and hands both to the windowsscan analysis. `Scan` and
 * `ConnectedInterfaceTopology` share one path and differ in whether channel health is computed.
 * The machine is reached through the `ScanSystem` passed in, so a caller can replace netsh, the
 * interface lookup and the console.
 */
#include "daemon/wifi-scan/scan.h"

#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::wifiscan {

// Built once, on the first call, and alive until the program ends, which lets the entry points
// take it as a default argument. Only the wiring is kept here; each lambda asks `interfaces` again
// when called.
const windowsscan::ScanSystem& DefaultSystem() {
  static const windowsscan::ScanSystem system{
      windowsscan::DefaultCommand(),
      [] { return interfaces::GetDefaultInterface(); },
      [] { return interfaces::GetWifiDefaultGw(); },
      [](const std::string& address) { return interfaces::GetDeviceInfoFromNetwork(address); },
  };
  return system;
}

windowsscan::ScanResult SystemHanldeScannedData(const ExtraNetworkInfo& info,
                                                util::ApiNetworkData& cache, bool skipChannelHealth,
                                                const windowsscan::ScanSystem& system) {
  // Used only as the label in the log; the command itself is started by `RunNetshListings`.
  static constexpr const char* kCommand = "netsh.exe wlan show networks mode=Bssid";
  // Both listings run at once; their results are taken in the order a scan needs them, so a
  // failing network listing ends the scan before the interface listing counts.
  auto listings = windowsscan::RunNetshListings(system.run);
  const auto& r = listings.networks;
  if (r.error) {
    auto& log = discovery::logger::Logger();
    log.Errorf("error on '%s': %s", kCommand, r.error.Message());
    log.Error(r.out);  // the service's log lines escape its line breaks
    return {{}, {}, r.error};
  }
  auto connected = windowsscan::ConnectedNetworkOf(listings.interfaces);
  auto result =
      windowsscan::HandleScanData(r.out, connected, info.windows, cache, skipChannelHealth, system);
  // Whatever was analysed before the error is dropped, so a caller gets either a full result or
  // empty ones with the error.
  if (result.error) {
    logger::Errorf("Error while parsing wifi scan response %v", result.error);
    return {{}, {}, result.error};
  }
  return result;
}

windowsscan::ScanResult Scan(const ExtraNetworkInfo& info, util::ApiNetworkData& cache,
                             const windowsscan::ScanSystem& system) {
  return SystemHanldeScannedData(info, cache, false, system);
}

Error ConnectedInterfaceTopology(const ExtraNetworkInfo& info, util::ApiNetworkData& cache,
                                 AdvancedNetwork& out, const windowsscan::ScanSystem& system) {
  // Reset before the first return, so a record used before keeps no old values when nothing is
  // connected.
  out = AdvancedNetwork{};
  auto [bssid, ssid] = windowsscan::GetConnectedNetworkInfo(system.run);
  if (bssid.empty() && ssid.empty()) return NewError("wifiIsntConnected");

  // An error here does not end the function: the networks are then empty, the loop does nothing,
  // the console's figures are still filled in, and the error is returned last.
  auto scan = SystemHanldeScannedData(info, cache, true, system);
  for (auto& n : scan.networks) {
    // The cast assigns only the `Network` part and leaves `topology` alone. It also overwrites
    // `clients`, so the console's count has to be set after this loop.
    if (n.isConnected)
      static_cast<Network&>(out) = n;
    else
      out.topology.push_back(std::move(n));
  }

  if (auto gw = system.wifiDefaultGw()) {
    auto console = system.deviceInfo(*gw);
    if (console.ok()) {
      // Kilobits to bytes per second: 866000 kbps * 0.125 * 1000 = 108250000.
      out.rxRateBps = console->LinkDownloadRateKbps * 0.125 * 1000;
      out.txRateBps = console->LinkUploadRateKbps * 0.125 * 1000;
      if (!console->UplinkDevices.empty()) {
        const auto& last = console->UplinkDevices.back();
        out.sku = last.SKU;
        out.clients = static_cast<uint16_t>(last.NumberOfClients);
      }
    }
  }
  return scan.error;
}

}  // namespace tv::wifiscan
