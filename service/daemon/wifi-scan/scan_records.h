// What the pages post to the Wi-Fi scan (the desktop application's scan rows) and what the
// scan answers: the analysed networks with the channel health, and the connected network with
// the access points around it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/wifi-scan/channel_health.h"
#include "daemon/wifi-scan/records.h"
#include "kit/json.h"

namespace tv::wifiscan {

// One scanned access point as the desktop application read it.
struct WindowsWifiInfo {
  std::string ssid;
  std::string bss_id;  // as the shell writes it
  int8_t rssi = 0;     // dBm
  // The beacon's (or probe response's) information elements; posted as an array of byte values
  // or as Base64 text.
  std::vector<uint8_t> information_frame;

  friend bool operator==(const WindowsWifiInfo&, const WindowsWifiInfo&) = default;
};

struct DarwinChannelInfo {
  uint16_t channelWidth = 0;
  uint16_t channelBand = 0;
  uint16_t channelNumber = 0;

  friend bool operator==(const DarwinChannelInfo&, const DarwinChannelInfo&) = default;
};

// A row of the other desktop platform: read (so its types are checked) and ignored.
struct DarwinWifiInfo {
  std::string ssid;
  std::string bssid;
  std::string ie;
  int8_t rssi = 0;
  DarwinChannelInfo wlanChannel;
  uint8_t wifiType = 0;
  std::string security;
  bool isConnected = false;

  friend bool operator==(const DarwinWifiInfo&, const DarwinWifiInfo&) = default;
};

struct ExtraNetworkInfo {
  std::vector<WindowsWifiInfo> windows;
  std::vector<DarwinWifiInfo> darwin;
};

// The answer of /wifi/scan.
struct WifiScanData {
  std::vector<Network> wifis;
  ChannelHealth channelHealth;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("wifis", &WifiScanData::wifis),
                           Field("channelHealth", &WifiScanData::channelHealth));
  }
};

// The connected network (its members at the top level) with the other access points around it
// and the console's view of the link.
struct AdvancedNetwork : Network {
  std::vector<Network> topology;  // never null
  std::string defaultGwMaybe;
  std::vector<std::string> address;
  std::vector<std::string> address6;
  double rxRateBps = 0;  // bytes per second
  double txRateBps = 0;
  std::string sku;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using tv::json::kNullIfEmpty;
    using T = AdvancedNetwork;
    return std::tuple_cat(
        Network::JsonFields(),
        std::make_tuple(
            Field("topology", &T::topology), Field("defaultGwMaybe", &T::defaultGwMaybe),
            Field("address", &T::address, kNullIfEmpty),
            Field("address6", &T::address6, kNullIfEmpty), Field("rxRateBps", &T::rxRateBps),
            Field("txRateBps", &T::txRateBps), Field("sku", &T::sku)));
  }
};

}  // namespace tv::wifiscan
