// The gateway console's two answers on port 8900: "/proxy/" (its view of the asking client:
// link rates, signal, the chain of uplink devices) and "/proxy/devices" (its device list), the
// device-list query, and the list's conversion into discovered devices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "io/https_client.h"
#include "kit/clock.h"
#include "kit/json.h"
#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/discovery/varno/varno.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::util {

struct DeviceNetworkInfoStatistics {
  float Experience = 0;
  int64_t Time = 0;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using T = DeviceNetworkInfoStatistics;
    return std::make_tuple(Field("experience", &T::Experience), Field("time", &T::Time));
  }
  friend bool operator==(const DeviceNetworkInfoStatistics&,
                         const DeviceNetworkInfoStatistics&) = default;
};

// One device of the uplink chain (also the element of Interface::Topology).
struct DeviceNetworkInfoUplinkDevices {
  std::string DisplayName;
  int16_t Experience = 0;
  int64_t IconEngineID = 0;
  std::string IP;
  uint64_t NumberOfClients = 0;
  std::string SKU;
  bool WirelessUplink = false;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using T = DeviceNetworkInfoUplinkDevices;
    return std::make_tuple(Field("display_name", &T::DisplayName),
                           Field("experience", &T::Experience),
                           Field("icon_engine_id", &T::IconEngineID), Field("ip", &T::IP),
                           Field("number_of_clients", &T::NumberOfClients), Field("sku", &T::SKU),
                           Field("wireless_uplink", &T::WirelessUplink));
  }
  friend bool operator==(const DeviceNetworkInfoUplinkDevices&,
                         const DeviceNetworkInfoUplinkDevices&) = default;
};

// The answer of "/proxy/": read from the console and passed on unchanged.
struct DeviceNetworkInfo {
  uint16_t Channel = 0;
  uint16_t ChannelWidth = 0;
  double IspDownloadCapability = 0;
  double IspUploadCapability = 0;
  double LinkDownloadRateKbps = 0;
  double LinkUploadRateKbps = 0;
  int16_t Noise = 0;
  std::string RadioModulation;
  std::string RadioProtocol;
  int16_t Signal = 0;
  std::vector<DeviceNetworkInfoStatistics> Statistics;
  std::vector<DeviceNetworkInfoUplinkDevices> UplinkDevices;
  uint16_t WifiExperience = 0;
  std::string WlanBand;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using tv::json::kNullIfEmpty;
    using T = DeviceNetworkInfo;
    return std::make_tuple(
        Field("channel", &T::Channel), Field("channel_width", &T::ChannelWidth),
        Field("isp_download_capability", &T::IspDownloadCapability),
        Field("isp_upload_capability", &T::IspUploadCapability),
        Field("link_download_rate_kbps", &T::LinkDownloadRateKbps),
        Field("link_upload_rate_kbps", &T::LinkUploadRateKbps), Field("noise", &T::Noise),
        Field("radio_modulation", &T::RadioModulation), Field("radio_protocol", &T::RadioProtocol),
        Field("signal", &T::Signal), Field("statistics", &T::Statistics, kNullIfEmpty),
        Field("uplink_devices", &T::UplinkDevices, kNullIfEmpty),
        Field("wifi_experience", &T::WifiExperience), Field("wlan_band", &T::WlanBand));
  }
  friend bool operator==(const DeviceNetworkInfo&, const DeviceNetworkInfo&) = default;
};

// One element of the "/proxy/devices" array: the discovery module's record of the same list.
using varnoProxyDevice = discovery::varno::varnoResponse;

// How the service reaches a console: its port (the consoles' own, 8900), the well-known local
// host name it falls back to ("" reads ConsoleHostName()), the bounds of one query. Consoles sign
// their own certificates, so their queries never verify them.
using ConsoleOptions = discovery::varno::ConsoleOptions;

// A client for console queries: no certificate verification, no proxy, no redirect, the
// options' time limit for a whole exchange and their body bound. No other client shares these
// settings.
using discovery::varno::NewConsoleClient;

// The setting TIVORAN_CONSOLE_HOST, else "varno.home.arpa".
inline std::string ConsoleHostName() {
  return discovery::config::ConsoleHostName();
}
using discovery::varno::DefaultConsoleOptions;

// GET https://host:port/proxy/devices; every failure gives an empty list and a debug line.
std::vector<varnoProxyDevice> getVarnoTopology(
    const std::string& host, const ConsoleOptions& options = DefaultConsoleOptions());

std::vector<discovery::utils::DiscoveredDevice> toDiscoveredDevices(
    const std::vector<varnoProxyDevice>& devices);

// Both IPv4 (dotted, or IPv4-mapped IPv6) and in one /24.
bool isInGatewayNetwork(const std::string& address, const std::string& gateway);

// The console's devices for the network of `gateway`: the address one above it first, then
// the console's host name where it resolves inside that /24. Empty when nothing answers.
std::vector<discovery::utils::DiscoveredDevice> FetchVarnoData(
    const std::string& gateway, const ConsoleOptions& options = DefaultConsoleOptions());

}  // namespace tv::util
