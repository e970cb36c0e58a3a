/*
 * Answers WLAN calls from a Wi-Fi world file, turning its text into the binary types of WlanApi.
 * Queries on a handle go through worldFor(), which checks the handle, gets the world from load()
 * and matches the GUID. load() keeps its last result and parses again when the file's identity
 * differs. One mutex guards the handles and that cached result; a query then works on its own
 * shared pointer to an immutable world, so a reload in another thread can't change it midway.
 */
#include "platform/wlan_world.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include "text/utf8.h"

namespace tivoran::platform {
namespace {

using tv::lab::wifi::AccessPoint;
using tv::lab::wifi::World;

class WorldAdapter final : public WifiAdapter {
 public:
  explicit WorldAdapter(const Guid& id) : id_(id) {}
  WinError networkAdapterId(Guid* id) const override {
    *id = id_;
    return kSuccess;
  }

 private:
  Guid id_;
};

// Reads two hex digits at offset 3 * i for each byte, so the separators are skipped by position.
// The last digit read is at 3 * 5 + 1 = 16, which the length check makes valid. Callers turn
// nullopt into an all-zero address.
std::optional<MacAddress> parseMac(const std::string& text) {
  // The world keeps MAC addresses as "aa:bb:cc:dd:ee:ff".
  MacAddress mac{};
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const int c = std::tolower(static_cast<unsigned char>(text[3 * i + k]));
      if (!std::isxdigit(c)) return std::nullopt;
      value = value * 16 + (std::isdigit(c) ? c - '0' : c - 'a' + 10);
    }
    mac[i] = static_cast<uint8_t>(value);
  }
  return mac;
}

bool radioOn(const World& w) {
  return w.interface && w.interface->RadioOn();
}

// The access point of the current connection, as netsh shows it: the interface says connected
// and the network it names is in range.
const AccessPoint* connectedAp(const World& w) {
  if (!w.interface || w.interface->state != "connected") return nullptr;
  return w.Connected();
}

// Megabits to kilobits per second: 1201 gives 1201000. The upper bound keeps the product at
// 4,000,000,000, under the 4,294,967,295 that uint32_t can hold, and a negative rate becomes 0.
uint32_t kbps(double mbps) {
  return static_cast<uint32_t>(std::llround(std::clamp(mbps, 0.0, 4e6) * 1000));
}

}  // namespace

Guid parseGuid(const std::string& text) {
  Guid guid{};
  size_t digits = 0;
  for (char ch : text) {
    const int c = std::tolower(static_cast<unsigned char>(ch));
    if (c == '-' || c == '{' || c == '}') continue;
    // Checked before the write: a 33rd digit would index guid[16], past the end.
    if (!std::isxdigit(c) || digits == 32) return Guid{};
    const int value = std::isdigit(c) ? c - '0' : c - 'a' + 10;
    // The high digit comes first: '6' makes the byte 0x06, then 'c' shifts it up and gives 0x6c.
    guid[digits / 2] = static_cast<uint8_t>(guid[digits / 2] << 4 | value);
    ++digits;
  }
  return digits == 32 ? guid : Guid{};
}

uint32_t interfaceState(const std::string& word) {
  static const std::map<std::string, uint32_t> states = {
      {"not ready", kStateNotReady},
      {"connected", kStateConnected},
      {"ad hoc network formed", kStateAdHocNetworkFormed},
      {"disconnecting", kStateDisconnecting},
      {"disconnected", kStateDisconnected},
      {"associating", kStateAssociating},
      {"discovering", kStateDiscovering},
      {"authenticating", kStateAuthenticating},
  };
  auto it = states.find(word);
  // An unknown word counts as disconnected, so an odd state can't pass for a connection.
  return it == states.end() ? kStateDisconnected : it->second;
}

WorldWlanApi::WorldWlanApi(std::string path, Warn warn)
    : path_(std::move(path)), warn_(std::move(warn)) {}

std::shared_ptr<WorldWlanApi> WorldWlanApi::fromEnvironment(const Getenv& getenv, Warn warn) {
  return std::make_shared<WorldWlanApi>(getenv(tv::lab::wifi::kWorldVar).value_or(""),
                                        std::move(warn));
}

WorldWlanApi::Loaded WorldWlanApi::load() {
  if (path_.empty()) return {};
  struct stat st {};
  std::optional<Version> now;
  if (::stat(path_.c_str(), &st) == 0) {
    // Taken before the file is read. If the file is replaced in between, the newer content is
    // stored under the older identity and the next call reads it again; an identity taken after
    // the read could pin stale content.
    now = Version{st.st_dev, st.st_ino, st.st_size,
                  int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  } else if (errno == ENOENT || errno == ENOTDIR) {
    return {};  // no file: no interface, as for netsh
  }
  std::lock_guard lock(mu_);
  if (now && version_ == now) return loaded_;
  std::string error;
  std::optional<World> world = now ? tv::lab::wifi::LoadWorld(path_, &error) : std::nullopt;
  if (!now) error = "cannot read the Wi-Fi world " + path_;
  loaded_ = world ? Loaded{kSuccess, std::make_shared<const World>(std::move(*world))}
                  : Loaded{kErrorInvalidData, nullptr};
  version_ = now;
  // Called with mu_ held, so `warn_` must not call back into this object. A parse failure is
  // cached with the file's version, so later calls on the same file return it without another
  // line.
  if (!world && warn_) warn_(text::escapeControlCharacters("Wi-Fi world " + path_ + ": " + error));
  return loaded_;
}

WinError WorldWlanApi::worldFor(WlanHandle handle, const Guid* interface, Loaded* loaded) {
  {
    // The lock ends with this block because load() takes the same non-recursive mutex. Checking
    // the handle first makes a closed one fail as such even when the file is bad.
    std::lock_guard lock(mu_);
    if (handles_.count(handle) == 0) return kErrorInvalidHandle;
  }
  *loaded = load();
  if (loaded->error != kSuccess) return loaded->error;
  if (interface == nullptr) return kSuccess;
  const World* w = loaded->world.get();
  // Both sides come from parseGuid, so a GUID that enumInterfaces gave out matches. Success past
  // this point guarantees a world with an interface, which the queries dereference without a
  // check.
  if (w == nullptr || !w->interface || parseGuid(w->interface->guid) != *interface)
    return kErrorNotFound;
  return kSuccess;
}

WinError WorldWlanApi::openHandle(uint32_t, WlanHandle* handle) {
  if (WinError e = load().error) return e;
  std::lock_guard lock(mu_);
  *handle = nextHandle_++;
  handles_.insert(*handle);
  return kSuccess;
}

WinError WorldWlanApi::closeHandle(WlanHandle handle) {
  std::lock_guard lock(mu_);
  return handles_.erase(handle) ? kSuccess : kErrorInvalidHandle;
}

size_t WorldWlanApi::openHandles() const {
  std::lock_guard lock(mu_);
  return handles_.size();
}

WinError WorldWlanApi::enumInterfaces(WlanHandle handle,
                                      std::optional<std::vector<WlanInterfaceInfo>>* list) {
  Loaded l;
  if (WinError e = worldFor(handle, nullptr, &l)) return e;
  list->emplace();
  if (!l.world || !l.world->interface) return kSuccess;
  const auto& i = *l.world->interface;
  (*list)->push_back(
      {parseGuid(i.guid), text::utf8ToUtf16Lossy(i.description), interfaceState(i.state)});
  return kSuccess;
}

WinError WorldWlanApi::queryCurrentConnection(WlanHandle handle, const Guid& interface,
                                              std::optional<WlanConnection>* connection) {
  Loaded l;
  if (WinError e = worldFor(handle, &interface, &l)) return e;
  // Tested before the connection, so a denied location also hides whether there is one.
  if (l.world->location_denied) return kErrorAccessDenied;
  const AccessPoint* ap = connectedAp(*l.world);
  if (ap == nullptr) return kErrorInvalidState;
  const auto& link = *l.world->interface->connected;
  WlanConnection c;
  c.state = kStateConnected;
  c.profileName = text::utf8ToUtf16Lossy(link.profile.empty() ? ap->ssid : link.profile);
  c.association.ssid = dot11Ssid(ap->ssid);
  c.association.bssid = parseMac(ap->bssid).value_or(MacAddress{});
  c.association.signalQuality = static_cast<uint32_t>(tv::lab::wifi::SignalQuality(ap->rssi));
  c.association.receiveRateKbps = kbps(link.receive_mbps);
  c.association.transmitRateKbps = kbps(link.transmit_mbps);
  *connection = std::move(c);
  return kSuccess;
}

WinError WorldWlanApi::queryRssi(WlanHandle handle, const Guid& interface,
                                 std::optional<int32_t>* rssi) {
  Loaded l;
  if (WinError e = worldFor(handle, &interface, &l)) return e;
  if (l.world->location_denied) return kErrorAccessDenied;
  const AccessPoint* ap = connectedAp(*l.world);
  if (ap == nullptr) return kErrorInvalidState;
  *rssi = ap->rssi;
  return kSuccess;
}

WinError WorldWlanApi::scan(WlanHandle handle, const Guid& interface) {
  Loaded l;
  if (WinError e = worldFor(handle, &interface, &l)) return e;
  return radioOn(*l.world) ? kSuccess : kDot11PowerStateInvalid;
}

WinError WorldWlanApi::getNetworkBssList(WlanHandle handle, const Guid& interface,
                                         std::optional<WlanBssList>* list) {
  Loaded l;
  if (WinError e = worldFor(handle, &interface, &l)) return e;
  const World& w = *l.world;
  if (w.location_denied) return kErrorAccessDenied;
  // Comes before the radio test, so a world with a scan error gives that code even with the radio
  // off. Radio off alone gives an empty list and success.
  if (w.scan_error != 0) return w.scan_error;
  WlanBssList out;
  if (radioOn(w)) {
    for (const AccessPoint& ap : w.access_points) {
      WlanBssEntry e;
      // A hidden network is listed with an empty name but keeps its BSSID, signal and elements.
      e.ssid = dot11Ssid(ap.hidden ? std::string() : ap.ssid);
      e.bssid = parseMac(ap.bssid).value_or(MacAddress{});
      e.rssi = ap.rssi;
      e.linkQuality = static_cast<uint32_t>(tv::lab::wifi::SignalQuality(ap.rssi));
      e.centerFrequencyKhz =
          static_cast<uint32_t>(tv::lab::wifi::PrimaryFrequency(ap.band_mhz, ap.channel)) * 1000;
      appendBssEntry(out, std::move(e), tv::lab::wifi::BeaconElements(ap));
    }
  }
  *list = std::move(out);
  return kSuccess;
}

WinError WorldWlanApi::findAllAdapters(std::vector<std::shared_ptr<const WifiAdapter>>* adapters) {
  const Loaded l = load();
  if (l.error != kSuccess) return l.error;
  adapters->clear();
  // Because this comes first, a world without an interface gives success and an empty list even
  // when the location is denied.
  if (!l.world || !l.world->interface) return kSuccess;
  if (l.world->location_denied) return kHresultAccessDenied;
  adapters->push_back(std::make_shared<WorldAdapter>(parseGuid(l.world->interface->guid)));
  return kSuccess;
}

}  // namespace tivoran::platform
