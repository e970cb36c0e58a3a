// The lab's Wi-Fi world: one JSON file (format in README.md) that describes the WLAN interface
// of a namespace, the network it is connected to and the access points in range. The service's
// netsh stand-in prints from it and the shell's WLAN stand-in answers from it, so both programs
// see one consistent radio neighbourhood. Plain C++ with nlohmann-json: either program may link
// it without linking the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::lab::wifi {

// The setting that names the world file; unset means the machine has no WLAN interface.
inline constexpr const char* kWorldVar = "TIVORAN_WIFI_WORLD";

struct Link {
  std::string bssid;  // the access point this interface is associated with
  std::string profile;
  double receive_mbps = 0;
  double transmit_mbps = 0;
};

struct Interface {
  std::string name = "Wi-Fi";
  std::string description;
  std::string guid;
  std::string mac;  // lower-case, colons
  bool hardware_radio_on = true;
  bool software_radio_on = true;
  std::string state;  // netsh's state word: "connected", "disconnected", "authenticating", ...
  std::optional<Link> connected;

  bool RadioOn() const { return hardware_radio_on && software_radio_on; }
};

struct AccessPoint {
  std::string ssid;  // raw bytes (not necessarily UTF-8)
  bool hidden = false;
  std::string bssid;    // lower-case, colons
  int rssi = -60;       // dBm
  int band_mhz = 2400;  // 2400, 5000 or 6000
  int channel = 1;
  std::string standard = "n";  // a, b, g, n, ac, ax, be
  int width = 20;              // MHz
  int streams = 1;
  std::string authentication = "Open";  // netsh's words: "WPA2-Personal", ...
  std::string cipher = "None";          // "CCMP", "GCMP", "TKIP", "None"
  std::string network_type = "Infrastructure";
  std::vector<double> basic_rates;  // Mbps
  std::vector<double> other_rates;
  std::optional<int> stations;                   // with utilization: a BSS Load element
  std::optional<int> utilization;                // 0..255
  std::optional<std::vector<uint8_t>> elements;  // raw element list, sent as is
};

struct World {
  std::optional<Interface> interface;  // none: "no wireless interface on the system"
  bool location_denied = false;
  uint32_t scan_error = 0;  // a Windows error code the scan fails with; 0: it succeeds
  std::vector<AccessPoint> access_points;

  // The access point of the connected network, when the interface is connected to one in range.
  const AccessPoint* Connected() const;
};

// Reads a world; on failure returns none and says why (the file's field and the reason).
std::optional<World> ParseWorld(std::string_view text, std::string* error);
std::optional<World> LoadWorld(const std::string& path, std::string* error);

// Windows' signal quality in percent for an RSSI: 2 x (dBm + 100), within 0..100.
int SignalQuality(int rssi);
// Centre frequency of the primary 20 MHz channel, in MHz.
int PrimaryFrequency(int band_mhz, int channel);
// Centre channel number of the `width` MHz channel holding `channel` (the channel itself at 20).
int CentreChannel(int band_mhz, int channel, int width);
// "802.11" and the standard's letters.
std::string RadioType(const AccessPoint& ap);

// The information elements of the access point's beacon: the raw list when the world gives one,
// else generated from its fields (SSID, rates, DS parameters, BSS load, RSN or WPA, HT, VHT, HE
// and EHT capabilities and operation as the standard and the band call for).
std::vector<uint8_t> BeaconElements(const AccessPoint& ap);

}  // namespace tv::lab::wifi
