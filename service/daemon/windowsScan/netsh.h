// What netsh tells about the Wi-Fi networks around: the BSSID list of
// "netsh.exe wlan show networks mode=Bssid" (radio type, band, channel, security, connected
// stations and channel utilization per BSSID; English, Spanish and both Chinese scripts) and
// the connected network of "netsh.exe wlan show interfaces".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/command.h"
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

// The lines of a network listing that are read for each BSSID (the authentication for each
// SSID).
enum class NetshLine {
  kBssid,
  kRadioType,
  kBand,
  kChannel,
  kAuthentication,
  kStations,
  kUtilization
};

// The value of a trimmed, lower-cased line of the network listing, as the line's pattern
// captures it (the labels in English, Spanish, Simplified and Traditional Chinese):
//   kBssid        bssid \d+\s+:\s+([0-9a-fA-F:]+)
//   kRadioType    (?:radio type|tipo de radio|无线电波类型|無線電波類型)\s*:\s*(802\.11[a-z]+)
//   kBand         (?:band|banda|频带|頻帶)\s*:\s*(2[.,]4|5|6)\s*ghz
//   kChannel      ^(?:channel|canal|頻道|频道)\s*:\s*(\d+)
//   kAuthentication (?:authentication|autenticación|驗證|验证)\s*:\s*(.+)
//   kStations     (?:connected stations|estaciones conectadas|已連線站台|已连接站台)\s*:\s*(\d+)
//   kUtilization  (?:channel utilization|uso del canal|頻道最佳化|频道优化)\s*:\s*(\d+)\s*\(\d+ %\)
// matched by hand: they run on most lines of a listing of hundreds of BSSIDs, where a regular
// expression's run cost more than all the rest of the parse. None when the line has no match.
std::optional<std::string_view> NetshLineValue(NetshLine kind, std::string_view line);

// The BSSID records of a network listing. Lines in another language or cut short change
// nothing; a line longer than 64 KiB ends the parse with an error (the records so far stand).
std::pair<NetshNetworks, Error> parseNetshOutput(std::string_view text);

// (canonical BSSID, SSID) of the connected network.
using ConnectedNetwork = std::pair<std::string, std::string>;

// The connected network in the interface listing; empty when it names none. The SSID line is
// read as bytes: a name that is not UTF-8 is taken as Windows-1252.
ConnectedNetwork parseConnectedNetwork(std::string_view text);

// Runs a Windows command with the scan's limit (the service's command runner by default).
using CommandFn = std::function<util::CommandResult(const std::vector<std::string>& words)>;
CommandFn DefaultCommand();

// The connected network of an interface listing as netsh gave it; both empty when netsh failed
// (logged) or names none.
ConnectedNetwork ConnectedNetworkOf(const util::CommandResult& interfaces);

// Runs "netsh wlan show interfaces": ConnectedNetworkOf its listing.
ConnectedNetwork GetConnectedNetworkInfo(const CommandFn& run);

// What a scan asks netsh: the network listing and the interface listing.
struct NetshListings {
  util::CommandResult networks;
  util::CommandResult interfaces;
};

// Both listings, run side by side: each is a program start of its own, and one after the other
// they were a quarter of a scan's time. Returns when both have ended (each has the runner's
// limit).
NetshListings RunNetshListings(const CommandFn& run);

}  // namespace tv::windowsscan
