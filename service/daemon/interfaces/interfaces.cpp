/*
 * Builds the machine's interface list by merging the system's records with what the Windows
 * commands report, matched first by MAC address and then by interface index. A fresh load adds
 * what the console at each gateway answers, and a one-second cache lets callers share that load.
 * Getters that know a published store look there first and fall back to fresh data. The Wi-Fi and
 * default gateway lookups build on those getters, while the DNS timing stands apart and needs only
 * the resolver.
 */
#include "daemon/interfaces/interfaces.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/logger/log.h"
#include "daemon/util/util.h"
#include "kit/chan.h"
#include "kit/env.h"
#include "kit/waitgroup.h"

namespace tv::interfaces {
namespace {

constexpr Duration kCacheTtl = std::chrono::seconds(1);

// Only whether the name resolves matters, so the addresses are freed at once. The list exists only
// on success, which is why the error path returns without freeing it.
Error SystemResolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) return Errorf("lookup %s: %s", name, gai_strerror(rc));
  freeaddrinfo(found);
  return {};
}

}  // namespace

std::string WifiFallbackGateway() {
  return GetEnvOr("TIVORAN_WIFI_FALLBACK_GATEWAY", "192.168.1.1");
}

std::string DnsLatencyDomain() {
  return GetEnvOr("TIVORAN_DNS_LATENCY_DOMAIN", "dns-latency.corvane.example");
}

// The caches keep a reference to the clock, so the clock has to outlive the inventory. Sources the
// caller left unset get the real ones; the default console query reads lanProbeClient_ and the
// port through `this` at the time of the call.
Inventory::Inventory(InventoryOptions options)
    : options_(std::move(options)),
      interfaceListFresh_(kCacheTtl, *options_.clock),
      connectedInterfaceFresh_(kCacheTtl, *options_.clock),
      lanProbeClient_(util::NewConsoleClient(options_.console)) {
  if (!options_.netInterfaces) options_.netInterfaces = parsers::GetNetInterfaces;
  if (!options_.resolve) options_.resolve = SystemResolve;
  if (!options_.consoleInfo)
    options_.consoleInfo = [this](const std::string& host) {
      return getDeviceInfoFromNetworkSingle(*lanProbeClient_, host, options_.console.port);
    };
}

std::shared_ptr<InterfaceData> Inventory::store() const {
  // The returned shared pointer keeps the store alive for its reader, without the lock, even if
  // another one is published meanwhile.
  std::lock_guard l(storeMu_);
  return globalInterfaceData_;
}

void Inventory::SetGlobalInterfaceData(std::shared_ptr<InterfaceData> store) {
  std::lock_guard l(storeMu_);
  globalInterfaceData_ = std::move(store);
}

std::vector<Interface> Inventory::getInterfaceList() {
  auto system = options_.netInterfaces();
  // A failure here is logged and ends in an empty list, not in an error for the caller.
  if (!system) logger::Errorf("NETWORKING interface list error: %s", system.error());
  std::vector<Interface> list = system ? std::move(*system) : std::vector<Interface>{};
  auto adapters = getAdapterConfiguration();
  auto wifi = getWifiInfo();
  auto metrics = getDefaultInterfacesByMetric();

  std::map<std::string, size_t> byId;
  for (size_t n = 0; n < list.size(); ++n) {
    Interface& rec = list[n];
    // The adapter and Wi-Fi maps are keyed by MAC address, so a record without one keeps what the
    // system list gave it.
    if (!rec.Mac.empty()) {
      if (adapters) {
        if (auto a = adapters->find(rec.Mac); a != adapters->end()) {
          rec.Id = a->second.Id;
          rec.EthSpeed = a->second.EthSpeed;
        }
      }
      if (auto w = wifi.find(rec.Mac); w != wifi.end()) {
        const Interface& src = w->second;
        rec.Name = src.Name;
        rec.Ratebps = src.Ratebps;
        rec.RxRateBps = src.RxRateBps;
        rec.TxRateBps = src.TxRateBps;
        rec.Wireless.Ssid = src.Wireless.Ssid;
        rec.Wireless.Bssid = src.Wireless.Bssid;
        rec.Wireless.Signal = src.Wireless.Signal;
        rec.Wireless.Frequency = src.Wireless.Frequency;
        rec.Wireless.Channel = src.Wireless.Channel;
        rec.Wireless.Version = src.Wireless.Version;
      }
    }
    if (!rec.Address.empty()) rec.DefaultGwMaybe = getDefaultGatewayByIp(rec.Address.front());
    if (!rec.Id.empty()) byId.emplace(rec.Id, n);  // the first record of an index wins
  }

  // The default: the lowest metric whose interface has a gateway, else the lowest metric.
  std::optional<std::string> chosen;
  // With the metrics listing 12 and then 7, and a gateway only on 7, 7 is chosen; if neither had a
  // gateway, the fallback below would take 12.
  for (const std::string& index : metrics) {
    auto it = byId.find(index);
    if (it != byId.end() && !list[it->second].DefaultGwMaybe.empty()) {
      chosen = index;
      break;
    }
  }
  if (!chosen && !metrics.empty()) chosen = metrics.front();
  if (chosen)
    for (Interface& rec : list)
      if (rec.Id == *chosen) rec.IsDefault = true;
  return list;
}

std::vector<Interface> Inventory::loadInterfaceListFresh() {
  logger::Debug("Loading fresh interface list");
  std::vector<Interface> list = getInterfaceList();
  WaitGroup queries;
  for (Interface& rec : list) {
    if (rec.DefaultGwMaybe.empty()) continue;
    // Each task writes only its own interface.
    queries.Go([this, &rec] {
      auto info = options_.consoleInfo(rec.DefaultGwMaybe);
      // A gateway that gives no console answer leaves the rates of the merge run in place.
      if (!info) return;
      // Kilobits become bits per second: 5000 turns into 5,000,000. Upload is the sending side.
      rec.TxRateBps = info->LinkUploadRateKbps * 1000;
      rec.RxRateBps = info->LinkDownloadRateKbps * 1000;
      // The chain is stored in reverse: devices A, B, C become C, B, A. An empty chain leaves
      // Topology alone.
      if (!info->UplinkDevices.empty())
        rec.Topology.assign(info->UplinkDevices.rbegin(), info->UplinkDevices.rend());
    });
  }
  // The tasks hold references into `list`, so it must neither grow nor be returned before they
  // have all ended.
  queries.Wait();
  return list;
}

std::vector<Interface> Inventory::GetInterfaceListFresh() {
  return interfaceListFresh_.load([this] { return loadInterfaceListFresh(); });
}

std::vector<Interface> Inventory::GetInterfaceList() {
  if (auto s = store(); s && s->HasData()) {
    logger::Debug("Using stored interface list");
    return s->GetInterfaces();
  }
  return GetInterfaceListFresh();
}

Interface Inventory::GetDefaultInterface() {
  if (auto s = store(); s && s->HasData()) {
    logger::Debug("Using stored default interface");
    return s->GetDefaultInterface();
  }
  for (Interface& i : GetInterfaceListFresh())
    if (i.IsDefault) return i;
  return {};
}

Interface Inventory::GetConnectedInterfaceSignalInfoFresh() {
  logger::Debug("Loading fresh connected interface");
  for (Interface& i : getInterfaceList())
    if (!i.Wireless.Ssid.empty()) return i;
  return {};
}

Interface Inventory::GetConnectedInterfaceSignalInfoFreshCoalesced() {
  return connectedInterfaceFresh_.load([this] { return GetConnectedInterfaceSignalInfoFresh(); });
}

Interface Inventory::GetConnectedInterfaceSignalInfo() {
  if (auto s = store(); s && s->IsInitialized()) {
    Interface stored = s->GetConnectedInterface();
    if (!stored.Wireless.Ssid.empty()) {
      logger::Debug("Using stored connected interface");
      return stored;
    }
    logger::Debug("Stored connected interface is empty, fetching fresh");
  }
  return GetConnectedInterfaceSignalInfoFresh();
}

std::optional<std::string> Inventory::GetWifiDefaultGw() {
  for (const Interface& i : GetInterfaceList()) {
    if (i.Wireless.Ssid.empty()) continue;
    // A Wi-Fi interface without a network address ends the search and leads to the fallback
    // gateway.
    if (i.Net.empty()) break;
    return util::NextIPv4(i.Net);
  }
  return WifiFallbackGateway();
}

std::optional<std::string> Inventory::GetDefaultGw() {
  // The default interface's gateway itself: its network address would name no host.
  Interface def = GetDefaultInterface();
  uint8_t a[4];
  // Only a gateway that parses as IPv4 gets through; an IPv6 one gives no result.
  if (def.DefaultGwMaybe.empty() || !util::ParseIPv4(def.DefaultGwMaybe, a)) return std::nullopt;
  return util::IPv4Text(a);
}

Result<double> Inventory::GetDnsLatency(const Context& ctx) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto start = std::chrono::steady_clock::now();
  // A name no resolver on the way has cached: random characters from a fast generator.
  std::mt19937_64 rng(uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
  // Both bounds are included: 0 to 61 covers the 62 characters, 52 letters and 10 digits.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string name = "dns";
  for (int i = 0; i < 10; ++i) name += kLetters[pick(rng)];
  name += "." + DnsLatencyDomain();

  // Room for one result lets the lookup deliver it and end even when the caller has stopped
  // waiting. The task captures copies because the system lookup is not cancelled with the context
  // and may outlast this call.
  Chan<Error> report(1);
  Go([report, resolve = options_.resolve, name] { report.TrySend(resolve(name)); });
  Error ended;
  auto got = report.Recv(ctx, &ended);
  if (!got) {
    logger::Warningf("DNS lookup for %s timed out", name);
    return ended;
  }
  if (*got) {
    logger::Errorf("Failed to resolve %s: %v\n", name, *got);
    return *got;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::pair<int64_t, Error> Inventory::GetDnsLatencyMillis(const Context& ctx) {
  auto latency = GetDnsLatency(ctx);
  if (!latency) return {0, latency.error()};
  if (*latency <= 0) return {0, {}};
  // 0.0123 s gives 12 and 0.0004 s gives 0, so a zero alone does not mean failure; the Error
  // tells.
  return {std::llround(*latency * 1000), {}};
}

Result<DeviceNetworkInfo> Inventory::GetDeviceInfoFromNetwork(const std::string& address) {
  auto first = options_.consoleInfo(address);
  if (first) return first;
  std::string host =
      options_.console.host_name.empty() ? util::ConsoleHostName() : options_.console.host_name;
  logger::Debugf("Not able to load network data from %s, will try also from %s", address, host);
  auto second = options_.consoleInfo(host);
  // When both attempts fail, the caller gets the error for the host name; the one for the address
  // is dropped.
  if (!second)
    logger::Debugf(
        "Not able to load network data from %s, aborting (probably not in Varno network)", host);
  return second;
}

Inventory& Default() {
  // Constructed at the first call; the language runs this initialization once even when several
  // threads arrive together.
  static Inventory inventory;
  return inventory;
}

}  // namespace tv::interfaces
