// What netsh tells about the Wi-Fi networks around: the BSSID list of
// "netsh.exe wlan show networks mode=Bssid" (radio type, band, channel, security, connected
// stations and channel utilization per BSSID; English, Spanish and both Chinese scripts) and
// the connected network of "netsh.exe wlan show interfaces".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/util/command.h"
#include "kit/error.h"

namespace tv::windowsscan {

// One BSSID of the network list.
struct WindowsBSSIDInfo {
  std::string BSSID;  // canonical MAC form
  uint8_t WifiType = 0;
  uint16_t Band = 0;  // MHz: 2400, 5000, 6000
  uint16_t Channel = 0;
  uint16_t Clients = 0;
  uint8_t Utilization = 0;  // percent
  std::string Security;

  friend bool operator==(const WindowsBSSIDInfo&, const WindowsBSSIDInfo&) = default;
};

// Canonical BSSID -> record.
using NetshNetworks = std::map<std::string, WindowsBSSIDInfo>;

// "Open", "WPA-PSK", "WPA2-PSK", "WPA3-SAE", "WPA-EAP", "WPA2-EAP", "WPA3-EAP" or "Unknown" for
// netsh's authentication text in any of its four languages (compared lower-cased).
std::string getSecurityStandard(std::string_view authentication);

// Generation from netsh's radio type: 802.11a 1, b 2, g 3, n 4, ac 5, ax 6, be 7, else 0.
uint8_t RadioTypeGeneration(std::string_view radioType);

// The BSSID records of a network listing. Lines in another language or cut short change
// nothing; a line longer than 64 KiB ends the parse with an error (the records so far stand).
std::pair<NetshNetworks, Error> parseNetshOutput(std::string_view text);

// The connected network's canonical BSSID and SSID in the interface listing; empty when it
// names none. The SSID line is read as bytes: a name that is not UTF-8 is taken as
// Windows-1252.
std::pair<std::string, std::string> parseConnectedNetwork(std::string_view text);

// Runs a Windows command with the scan's limit (the service's command runner by default).
using CommandFn = std::function<util::CommandResult(const std::vector<std::string>& words)>;
CommandFn DefaultCommand();

// (canonical BSSID, SSID) of the connected network; both empty when netsh fails (logged) or
// names none.
std::pair<std::string, std::string> GetConnectedNetworkInfo(const CommandFn& run);

}  // namespace tv::windowsscan
