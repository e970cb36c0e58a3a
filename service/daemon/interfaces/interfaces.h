// The interface inventory: the machine's interfaces with the default one, the connected Wi-Fi
// interface, the default gateways and the time of a DNS resolution. One merge run reads the
// system's interface list and runs the Windows commands (Get-NetAdapter, netsh, Get-NetIPInterface,
// route print per address); a fresh load also asks the gateway console for each gateway's link
// rates and uplink chain. Two one-second caches share concurrent loads, and the readers prefer
// the interface store that the API keeps.
//
//   auto& inv = interfaces::Default();        // the process-wide inventory
//   auto list = interfaces::GetInterfaceList();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/interfaces/coalesced.h"
#include "daemon/util/interface_data.h"
#include "daemon/util/varno_topology.h"
#include "io/https_client.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/error.h"

namespace tv::interfaces {

using util::DeviceNetworkInfo;
using util::Interface;
using util::InterfaceData;

struct InventoryOptions {
  Clock* clock = &SystemClock();
  // The system's interfaces (parsers::GetNetInterfaces).
  std::function<Result<std::vector<Interface>>()> netInterfaces;
  // The console's "/proxy/" answer for a host; default: getDeviceInfoFromNetworkSingle over
  // the inventory's LAN probe client.
  std::function<Result<DeviceNetworkInfo>(const std::string& host)> consoleInfo;
  // Resolves a name with the system resolver; the error when it does not resolve.
  std::function<Error(const std::string& name)> resolve;
  // Limit of each Windows command of a merge run. They have none of their own; a command that
  // hangs is killed here, so a run always ends.
  Duration commandLimit = std::chrono::seconds(10);
  util::ConsoleOptions console;
};

class Inventory {
 public:
  explicit Inventory(InventoryOptions options = {});

  // One merge run: no cache, no console query.
  std::vector<Interface> getInterfaceList();
  // A merge run plus the console query per gateway, in parallel.
  std::vector<Interface> loadInterfaceListFresh();
  std::vector<Interface> GetInterfaceListFresh();
  // The store's list when it has one, else GetInterfaceListFresh.
  std::vector<Interface> GetInterfaceList();
  // The store's default interface when it has a list, else the cached fresh list's.
  Interface GetDefaultInterface();
  // The first interface with an SSID of a merge run; an empty record when none.
  Interface GetConnectedInterfaceSignalInfoFresh();
  Interface GetConnectedInterfaceSignalInfoFreshCoalesced();
  // The store's connected interface when it has an SSID, else a merge run (no cache).
  Interface GetConnectedInterfaceSignalInfo();
  // The Wi-Fi network's first host address; the fallback setting when there is no Wi-Fi
  // interface; none when its network does not parse as IPv4.
  std::optional<std::string> GetWifiDefaultGw();
  // The default interface's gateway (none when it has none).
  std::optional<std::string> GetDefaultGw();
  // The gateway of the default route out of the interface with this IPv4 address (route print).
  std::string getDefaultGatewayByIp(const std::string& ipv4);
  // Seconds one resolution of a name that no cache holds takes; the context bounds the wait.
  Result<double> GetDnsLatency(const Context& ctx);
  // GetDnsLatency in whole milliseconds (rounded half away from zero); 0 with the error.
  std::pair<int64_t, Error> GetDnsLatencyMillis(const Context& ctx);
  // The console's "/proxy/" answer for the address, else for its well-known host name.
  Result<DeviceNetworkInfo> GetDeviceInfoFromNetwork(const std::string& address);

  // Publishes the store that the readers prefer. Start-up only, before the API serves.
  void SetGlobalInterfaceData(std::shared_ptr<InterfaceData> store);

  // The three Windows sources of a merge run (empty when their command fails).
  std::optional<std::map<std::string, Interface>> getAdapterConfiguration();
  std::map<std::string, Interface> getWifiInfo();
  std::vector<std::string> getDefaultInterfacesByMetric();

 private:
  std::shared_ptr<InterfaceData> store() const;

  InventoryOptions options_;
  coalescedFresh<std::vector<Interface>> interfaceListFresh_;
  coalescedFresh<Interface> connectedInterfaceFresh_;
  mutable std::mutex storeMu_;
  std::shared_ptr<InterfaceData> globalInterfaceData_;
  std::unique_ptr<https::Client> lanProbeClient_;
};

// The process-wide inventory, made at first use with the real sources.
Inventory& Default();

// GET https://host:port/proxy/ through the LAN probe client, read as DeviceNetworkInfo.
Result<DeviceNetworkInfo> getDeviceInfoFromNetworkSingle(https::Client& lanProbeClient,
                                                         const std::string& host, int port);

// The fallback gateway of GetWifiDefaultGw: TIVORAN_WIFI_FALLBACK_GATEWAY, else 192.168.1.1.
std::string WifiFallbackGateway();
// The domain of the DNS-latency names: TIVORAN_DNS_LATENCY_DOMAIN, else a placeholder.
std::string DnsLatencyDomain();

// The package-level readers of the process-wide inventory.
inline std::vector<Interface> GetInterfaceListFresh() {
  return Default().GetInterfaceListFresh();
}
inline std::vector<Interface> GetInterfaceList() {
  return Default().GetInterfaceList();
}
inline Interface GetDefaultInterface() {
  return Default().GetDefaultInterface();
}
inline Interface GetConnectedInterfaceSignalInfoFresh() {
  return Default().GetConnectedInterfaceSignalInfoFresh();
}
inline Interface GetConnectedInterfaceSignalInfoFreshCoalesced() {
  return Default().GetConnectedInterfaceSignalInfoFreshCoalesced();
}
inline Interface GetConnectedInterfaceSignalInfo() {
  return Default().GetConnectedInterfaceSignalInfo();
}
inline std::optional<std::string> GetWifiDefaultGw() {
  return Default().GetWifiDefaultGw();
}
inline std::optional<std::string> GetDefaultGw() {
  return Default().GetDefaultGw();
}
inline std::pair<int64_t, Error> GetDnsLatencyMillis(const Context& ctx) {
  return Default().GetDnsLatencyMillis(ctx);
}
inline Result<DeviceNetworkInfo> GetDeviceInfoFromNetwork(const std::string& address) {
  return Default().GetDeviceInfoFromNetwork(address);
}
inline void SetGlobalInterfaceData(std::shared_ptr<InterfaceData> store) {
  Default().SetGlobalInterfaceData(std::move(store));
}

}  // namespace tv::interfaces
