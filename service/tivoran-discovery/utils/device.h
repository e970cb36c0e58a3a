// The record of one device found on the local network, shared by every probe of the module and
// sent to the pages in "discovery" frames, and the canonical text form of a MAC address.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kit/json.h"

namespace tv::discovery::utils {

// Names of the probes and sources that contributed to a record (`discoveryType`).
using DiscoveryType = std::string;
inline constexpr std::string_view kDiscoveryPing = "ping";  // ICMP echo
inline constexpr std::string_view kDiscoveryArp = "arp";    // MAC from the ARP table
inline constexpr std::string_view kDiscoveryOui = "oui";    // vendor from the MAC prefix table
inline constexpr std::string_view kDiscoveryCorvane = "corvane";  // maker UDP discovery answer
inline constexpr std::string_view kDiscoveryZemrapi = "zemrapi";  // HTTPS device query answer
inline constexpr std::string_view kDiscoveryVarno = "varno";      // gateway console device list
inline constexpr std::string_view kDiscoveryZemradb = "zemradb";  // fingerprint database match

struct DiscoveredDeviceNet {
  std::string ip;   // dotted IPv4
  std::string ip6;  // not filled in this build
  std::string hostname;
  std::string mac;  // SanitizeMac form

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(
        Field("ip", &DiscoveredDeviceNet::ip), Field("ip6", &DiscoveredDeviceNet::ip6),
        Field("hostname", &DiscoveredDeviceNet::hostname), Field("mac", &DiscoveredDeviceNet::mac));
  }
};

struct DiscoveredDeviceIdentification {
  std::string family;
  std::string model;
  std::string subsystemId;
  std::string version;
  std::string vendor;
  std::string name;

  static constexpr auto JsonFields() {
    using T = DiscoveredDeviceIdentification;
    using tv::json::Field;
    return std::make_tuple(Field("family", &T::family), Field("model", &T::model),
                           Field("subsystemId", &T::subsystemId), Field("version", &T::version),
                           Field("vendor", &T::vendor), Field("name", &T::name));
  }
};

struct DiscoveredDeviceStats {
  int64_t ping = 0;    // round-trip time, ms
  int64_t uptime = 0;  // seconds
  bool isConfigured = false;
  std::string wiFiVersion;  // radio protocol as the gateway names it, such as "ax"
  int64_t wiFiVersionNum = 0;
  int64_t wiFiExperience = 0;
  int64_t wiFiSignal = 0;  // dBm
  int64_t downloadRateKbps = 0;
  int64_t uploadRateKbps = 0;

  static constexpr auto JsonFields() {
    using T = DiscoveredDeviceStats;
    using tv::json::Field;
    return std::make_tuple(
        Field("ping", &T::ping), Field("uptime", &T::uptime),
        Field("isConfigured", &T::isConfigured), Field("wiFiVersion", &T::wiFiVersion),
        Field("wiFiVersionNum", &T::wiFiVersionNum), Field("wiFiExperience", &T::wiFiExperience),
        Field("wiFiSignal", &T::wiFiSignal), Field("downloadRateKbps", &T::downloadRateKbps),
        Field("uploadRateKbps", &T::uploadRateKbps));
  }
};

struct DiscoveredDeviceIconSource {
  int64_t x = 0;  // width
  int64_t y = 0;  // height
  std::string url;

  static constexpr auto JsonFields() {
    using T = DiscoveredDeviceIconSource;
    using tv::json::Field;
    return std::make_tuple(Field("x", &T::x), Field("y", &T::y), Field("url", &T::url));
  }
};

struct DiscoveredDeviceIcon {
  std::string zemradbId;
  int64_t fingerprintId = 0;
  std::vector<DiscoveredDeviceIconSource> sources;
  std::string sourceLarge;
  std::string sourceSmall;

  static constexpr auto JsonFields() {
    using T = DiscoveredDeviceIcon;
    using tv::json::Field;
    return std::make_tuple(
        Field("zemradbId", &T::zemradbId), Field("fingerprintId", &T::fingerprintId),
        Field("sources", &T::sources, tv::json::kNullIfEmpty),
        Field("sourceLarge", &T::sourceLarge), Field("sourceSmall", &T::sourceSmall));
  }
};

// Made by a probe, merged by the discovery run; once sent on a results queue it belongs to the
// receiver.
struct DiscoveredDevice {
  std::vector<DiscoveryType> discoveryType;  // contributing sources, in the order they did
  DiscoveredDeviceNet net;
  DiscoveredDeviceIdentification identification;
  DiscoveredDeviceStats stats;
  DiscoveredDeviceIcon icon;

  static constexpr auto JsonFields() {
    using T = DiscoveredDevice;
    using tv::json::Field;
    return std::make_tuple(Field("discoveryType", &T::discoveryType), Field("net", &T::net),
                           Field("identification", &T::identification), Field("stats", &T::stats),
                           Field("icon", &T::icon));
  }
};

// The canonical form "AA:BB:CC:DD:EE:FF": upper case, ":" for "-", six groups of two
// characters (missing groups "00", short groups padded with "0", long ones cut). Characters
// are not checked for being hexadecimal.
std::string SanitizeMac(std::string_view mac);
// The same into a fixed buffer, for hot paths that must not allocate.
using CanonicalMac = std::array<char, 17>;
void SanitizeMacInto(std::string_view mac, CanonicalMac& out);

}  // namespace tv::discovery::utils
