// One network adapter as the service reports it, and the store of the last interface list and
// connected Wi-Fi interface that the API handed out.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/util/varno_topology.h"
#include "kit/json.h"

namespace tv::util {

// The connected Wi-Fi link (from netsh); all empty or 0 for other adapters.
struct InterfaceWirelessDetails {
  std::string Ssid;
  std::string Bssid;
  double Signal = 0;      // dBm: quality % / 2 - 100
  double Noise = 0;       // never filled
  int64_t Frequency = 0;  // band in MHz: 2400, 5000, 6000
  int64_t Channel = 0;
  int64_t ChannelWidth = 0;  // never filled
  int64_t Version = 0;       // Wi-Fi generation 1..7
  int64_t MCS = 0;           // never filled
  int64_t NSS = 0;           // never filled

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using T = InterfaceWirelessDetails;
    return std::make_tuple(Field("ssid", &T::Ssid), Field("bssid", &T::Bssid),
                           Field("signal", &T::Signal), Field("noise", &T::Noise),
                           Field("frequency", &T::Frequency), Field("channel", &T::Channel),
                           Field("channelWidth", &T::ChannelWidth), Field("version", &T::Version),
                           Field("mcs", &T::MCS), Field("nss", &T::NSS));
  }
  friend bool operator==(const InterfaceWirelessDetails&,
                         const InterfaceWirelessDetails&) = default;
};

// An interface is a Wi-Fi interface exactly when Wireless.Ssid is not empty.
struct Interface {
  std::string Id;                     // interface index, else the system's interface name
  std::string Name;                   // the SSID, else "Ethernet <n>"
  std::vector<std::string> Address;   // IPv4, dotted
  std::vector<std::string> Address6;  // IPv6; written [] when empty
  std::string DefaultGwMaybe;
  std::string EthSpeed;  // "E", "FE", "GbE", "2.5GbE", "5GbE", "10GbE", "25GbE" or ""
  bool IsDefault = false;
  int64_t Ratebps = 0;  // netsh receive rate x 1024 x 1024
  double RxRateBps = 0;
  double TxRateBps = 0;
  InterfaceWirelessDetails Wireless;
  std::string Net;  // network address of the IPv4 subnet
  int64_t Netmask = 0;
  std::string Mac;                                       // SanitizeMac form
  std::vector<DeviceNetworkInfoUplinkDevices> Topology;  // null when the console gave none

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using tv::json::kNullIfEmpty;
    using T = Interface;
    return std::make_tuple(Field("id", &T::Id), Field("name", &T::Name),
                           Field("address", &T::Address), Field("address6", &T::Address6),
                           Field("defaultGwMaybe", &T::DefaultGwMaybe),
                           Field("ethSpeed", &T::EthSpeed), Field("default", &T::IsDefault),
                           Field("ratebps", &T::Ratebps), Field("rxRateBps", &T::RxRateBps),
                           Field("txRateBps", &T::TxRateBps), Field("wireless", &T::Wireless),
                           Field("net", &T::Net), Field("netmask", &T::Netmask),
                           Field("mac", &T::Mac), Field("topology", &T::Topology, kNullIfEmpty));
  }
  friend bool operator==(const Interface&, const Interface&) = default;
};

// The store: every operation holds the lock for its whole run and hands out or takes in
// copies, so no caller holds a reference into it.
class InterfaceData {
 public:
  void SetInterfaces(std::vector<Interface> interfaces);
  void SetConnectedInterface(Interface connected);
  std::vector<Interface> GetInterfaces() const;
  Interface GetConnectedInterface() const;
  // A setter has run.
  bool IsInitialized() const;
  // Initialized and the list holds at least one interface.
  bool HasData() const;
  // The first stored interface flagged default; an empty record when none is.
  Interface GetDefaultInterface() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Interface> interfaces_;
  Interface connectedInterface_;
  bool isInitialized_ = false;
};

}  // namespace tv::util
