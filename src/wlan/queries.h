// The blocking bodies of the four Wi-Fi commands and the JSON texts they answer. Each body
// runs on the blocking pool and answers a text (or, for the adapter check, a boolean) or an
// error text; nothing is kept between invocations but the shared client handle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "wlan/access.h"

namespace tivoran::wlan {

using shell::Answer;

// What the bodies work with.
struct WlanSystem {
  std::shared_ptr<WlanApi> api;
  std::shared_ptr<WlanHandleSlot> slot;  // the shared handle of `api`
  Sleep sleep;                           // the scan's wait
  // Writes one line to the shell's standard output.
  std::function<void(const std::string& line)> print;
};

// get_windows_networks: the networks around with their raw elements.
Answer scanWlanNetworksBlocking(const WlanSystem& system);
// get_windows_networks_signal: the networks around with their signal only.
Answer networksWithSignalBlocking(const WlanSystem& system);
// get_windows_connected_signal, first way: the shared handle, no scan.
Answer queryConnectedSignalBlocking(const WlanSystem& system);
// get_windows_connected_signal, second way: a fresh scan for the connection's RSSI.
Answer connectivitySignalBlocking(const WlanSystem& system);
// has_wlan_interface.
Answer hasWlanInterfaceBlocking(const WlanSystem& system);

// Whether the first way's answer stands, or the second way must be asked.
bool connectedSignalFound(const Answer& firstWay);

// The compact JSON texts of the answers.
std::string windowsWifiInfoJson(const std::vector<BssEntry>& networks);
std::string networkSignalJson(const std::vector<BssEntry>& networks);
std::string connectedSignalJson(const std::string& bssid, int32_t rssi, uint32_t signalQuality,
                                const std::string& ssid);

}  // namespace tivoran::wlan
