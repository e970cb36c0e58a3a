/*
 * Turns the raw answers of the WLAN API into plain values with text in UTF-8. WlanHandleSlot hands
 * out one shared handle, which callers pass to wlanEnumInterfaces, wlanInterfacePresent and
 * wlanQueryConnection; these report failures as text. listWlanInterfaces,
 * queryConnectionAttributes and scanBssList each hold an OwnHandle instead and report the error
 * code. In both families the API's error is checked first and a missing result second, because a
 * call can succeed and still deliver nothing. SSIDs, BSSIDs and information elements pass through
 * the same helpers, which check the system's lengths before reading.
 */
#include "wlan/access.h"

#include <algorithm>

#include "text/utf8.h"

namespace tivoran::wlan {
namespace {

using platform::kSuccess;

// A client handle of one self-contained operation, closed when the operation returns.
class OwnHandle {
 public:
  // A failed open is kept in error_ rather than thrown, so callers check error() before they use
  // get().
  explicit OwnHandle(WlanApi& api) : api_(api) {
    error_ = api_.openHandle(platform::kWlanClientVersion, &handle_);
  }
  ~OwnHandle() {
    // A handle that was never opened must not be closed.
    if (error_ == kSuccess) api_.closeHandle(handle_);
  }
  // A copy would close the same handle a second time.
  OwnHandle(const OwnHandle&) = delete;
  OwnHandle& operator=(const OwnHandle&) = delete;

  WinError error() const { return error_; }
  WlanHandle get() const { return handle_; }

 private:
  WlanApi& api_;
  WlanHandle handle_ = 0;
  WinError error_;
};

// The interfaces the system lists, or the error text of the listing.
Outcome<std::vector<platform::WlanInterfaceInfo>, std::string> enumerate(WlanApi& api,
                                                                         WlanHandle handle) {
  using Result = Outcome<std::vector<platform::WlanInterfaceInfo>, std::string>;
  std::optional<std::vector<platform::WlanInterfaceInfo>> list;
  if (WinError e = api.enumInterfaces(handle, &list); e != kSuccess)
    return Result::failure("WlanEnumInterfaces failed: " + std::to_string(e));
  if (!list) return Result::failure("Interface list pointer is null");
  return Result::success(std::move(*list));
}

// The entry's elements within the list's memory, whatever the system's numbers say.
std::vector<uint8_t> informationElements(const platform::WlanBssList& list,
                                         const platform::WlanBssEntry& entry) {
  // This test has to come before the addition: once entryOffset is bounded by the memory's size,
  // adding a 32-bit ieOffset cannot overflow 64 bits. Without it a huge entryOffset could wrap to
  // a small start that looks valid.
  if (entry.entryOffset > list.memory.size()) return {};
  const uint64_t start = entry.entryOffset + uint64_t{entry.ieOffset};  // cannot wrap now
  if (start >= list.memory.size()) return {};
  // The smallest of the claimed size, the bytes left and the cap wins. With 100 bytes of memory,
  // start 40 and a claimed size of 0xFFFFFFFF, 60 bytes are copied. The subtraction cannot go
  // below zero, as start is less than the memory's size here.
  const uint64_t size = std::min<uint64_t>(
      {entry.ieSize, list.memory.size() - start, uint64_t{kMaxInformationElementBytes}});
  const auto first = list.memory.begin() + static_cast<ptrdiff_t>(start);
  return std::vector<uint8_t>(first, first + static_cast<ptrdiff_t>(size));
}

}  // namespace

std::string win32ErrorText(WinError code) {
  return "Win32Error(" + std::to_string(code) + ")";
}

std::string bssidText(const platform::MacAddress& bssid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bssid.size(); ++i) {
    if (i > 0) out += ':';
    out += kHex[bssid[i] >> 4];
    out += kHex[bssid[i] & 0x0F];
  }
  return out;
}

std::string ssidText(const platform::Dot11Ssid& ssid) {
  // The length is checked before the view is built, since a longer one would read past the array.
  if (ssid.length == 0 || ssid.length > ssid.bytes.size()) return {};
  return text::utf8Lossy(
      std::string_view(reinterpret_cast<const char*>(ssid.bytes.data()), ssid.length));
}

Outcome<WlanHandle, std::string> WlanHandleSlot::acquire() {
  using Result = Outcome<WlanHandle, std::string>;
  // The lock is held across the open, so threads that arrive together wait for the first one and
  // share its handle instead of opening several.
  std::lock_guard lock(mu_);
  if (!handle_) {
    WlanHandle h = 0;
    // The negotiated version is not looked at: every call the shell makes exists in version 2.
    if (WinError e = api_.openHandle(platform::kWlanClientVersion, &h); e != kSuccess)
      return Result::failure("Failed to initialize WLAN: WlanOpenHandle failed: " +
                             std::to_string(e));
    // Stored only after a successful open; a failure leaves the slot empty, which is what lets the
    // next call try again.
    handle_ = h;
  }
  return Result::success(*handle_);
}

Outcome<std::vector<Guid>, std::string> wlanEnumInterfaces(WlanApi& api, WlanHandle handle) {
  using Result = Outcome<std::vector<Guid>, std::string>;
  auto list = enumerate(api, handle);
  if (!list.ok()) return Result::failure(std::move(list.error));
  std::vector<Guid> connected;
  // No connected interface is a success with an empty vector, not a failure.
  for (const auto& i : *list.value)
    if (i.state == platform::kStateConnected) connected.push_back(i.guid);
  return Result::success(std::move(connected));
}

Outcome<bool, std::string> wlanInterfacePresent(WlanApi& api, WlanHandle handle) {
  using Result = Outcome<bool, std::string>;
  auto list = enumerate(api, handle);
  if (!list.ok()) return Result::failure(std::move(list.error));
  // An empty list gives false, so a machine without a WLAN interface is an ordinary answer and not
  // an error.
  return Result::success(std::any_of(list.value->begin(), list.value->end(), [](const auto& i) {
    return i.state != platform::kStateNotReady;
  }));
}

Outcome<ConnectedSignalValues, std::string> wlanQueryConnection(WlanApi& api, WlanHandle handle,
                                                                const Guid& interface) {
  using Result = Outcome<ConnectedSignalValues, std::string>;
  std::optional<platform::WlanConnection> connection;
  if (WinError e = api.queryCurrentConnection(handle, interface, &connection); e != kSuccess)
    return Result::failure("WlanQueryInterface connection failed: " + std::to_string(e));
  if (!connection) return Result::failure("Connection attributes pointer is null");
  const platform::WlanAssociation& a = connection->association;
  ConnectedSignalValues v;
  v.ssid = ssidText(a.ssid);
  v.bssid = bssidText(a.bssid);
  v.signalQuality = a.signalQuality;
  std::optional<int32_t> rssi;
  // A refused RSSI query only means the estimate from the signal quality is used.
  if (api.queryRssi(handle, interface, &rssi) == kSuccess && rssi) {
    v.rssi = *rssi;
  } else {
    // The division is done on integers and the result made signed before 100 is taken off, so it
    // can go negative: quality 75 gives 37 - 100 = -63, and 0 to 100 maps to -100 to -50.
    v.rssi = static_cast<int32_t>(a.signalQuality / 2) - 100;
  }
  return Result::success(std::move(v));
}

Outcome<std::vector<WlanInterfaceEntry>, WinError> listWlanInterfaces(WlanApi& api) {
  using Result = Outcome<std::vector<WlanInterfaceEntry>, WinError>;
  std::vector<platform::WlanInterfaceInfo> interfaces;
  {
    // The block ends the handle's life before the adapters are looked up, which needs no handle.
    OwnHandle handle(api);
    if (handle.error() != kSuccess) return Result::failure(handle.error());
    std::optional<std::vector<platform::WlanInterfaceInfo>> list;
    if (WinError e = api.enumInterfaces(handle.get(), &list); e != kSuccess)
      return Result::failure(e);
    // A missing list counts as no interfaces here, while enumerate reports it as an error.
    if (list) interfaces = std::move(*list);
  }
  std::vector<std::shared_ptr<const platform::WifiAdapter>> adapters;
  if (WinError e = api.findAllAdapters(&adapters); e != kSuccess) return Result::failure(e);

  std::vector<WlanInterfaceEntry> entries;
  for (const auto& i : interfaces) {
    WlanInterfaceEntry entry{text::utf16ToUtf8Lossy(i.description), i.guid, i.state, nullptr};
    // Adapters are matched by GUID, whatever their order. A matched one is taken out of the local
    // list, so no two interfaces share it and later searches are shorter.
    for (auto it = adapters.begin(); it != adapters.end(); ++it) {
      Guid id{};
      // An unreadable id fails the whole listing, even when a later adapter would have matched.
      if (WinError e = (*it)->networkAdapterId(&id); e != kSuccess) return Result::failure(e);
      if (id == i.guid) {
        // The pointer is copied before erase removes the list's own reference. The break must
        // follow, because erase invalidates the iterator.
        entry.adapter = *it;
        adapters.erase(it);
        break;
      }
    }
    if (!entry.adapter) return Result::failure(platform::kHresultNotFound);
    entries.push_back(std::move(entry));
  }
  return Result::success(std::move(entries));
}

Outcome<ConnectionAttributes, WinError> queryConnectionAttributes(WlanApi& api,
                                                                  const WlanInterfaceEntry& entry) {
  using Result = Outcome<ConnectionAttributes, WinError>;
  OwnHandle handle(api);
  if (handle.error() != kSuccess) return Result::failure(handle.error());
  std::optional<platform::WlanConnection> c;
  if (WinError e = api.queryCurrentConnection(handle.get(), entry.guid, &c); e != kSuccess)
    return Result::failure(e);
  if (!c) return Result::failure(platform::kErrorInvalidData);
  ConnectionAttributes a;
  a.ssid = ssidText(c->association.ssid);
  a.bssid = bssidText(c->association.bssid);
  a.signalQuality = c->association.signalQuality;
  a.profileName = text::utf16ToUtf8Lossy(c->profileName);
  a.state = c->state;
  a.receiveRateKbps = c->association.receiveRateKbps;
  a.transmitRateKbps = c->association.transmitRateKbps;
  return Result::success(std::move(a));
}

Outcome<std::vector<BssEntry>, WinError> scanBssList(WlanApi& api, const WlanInterfaceEntry& entry,
                                                     const Sleep& sleep) {
  using Result = Outcome<std::vector<BssEntry>, WinError>;
  // One handle serves the scan, the wait and the read; its destructor closes it on each return
  // below, including a cancelled wait.
  OwnHandle handle(api);
  if (handle.error() != kSuccess) return Result::failure(handle.error());
  if (WinError e = api.scan(handle.get(), entry.guid); e != kSuccess) return Result::failure(e);
  // No notification is awaited: the list is read after a fixed wait.
  if (!sleep(kScanWait)) return Result::failure(platform::kErrorCancelled);
  std::optional<platform::WlanBssList> list;
  if (WinError e = api.getNetworkBssList(handle.get(), entry.guid, &list); e != kSuccess)
    return Result::failure(e);
  std::vector<BssEntry> entries;
  // No list after a successful call means no networks were reported, so the result is empty and
  // not an error.
  if (!list) return Result::success(std::move(entries));
  entries.reserve(list->entries.size());
  for (const platform::WlanBssEntry& e : list->entries) {
    // The values are positional and must follow the field order of BssEntry.
    entries.push_back({ssidText(e.ssid), bssidText(e.bssid), e.rssi, informationElements(*list, e),
                       e.linkQuality, e.centerFrequencyKhz});
  }
  return Result::success(std::move(entries));
}

}  // namespace tivoran::wlan
