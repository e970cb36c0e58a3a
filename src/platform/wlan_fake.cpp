/*
 * Answers the WLAN calls out of fields that a test fills in, with no system behind them. A call
 * takes the one mutex, counts itself first and then tries its reasons to fail, so a refused call
 * still shows in the counts. Calls about an interface go through find(), then give the error or
 * the value set for that interface. The setup fields are changed without the mutex, so they must
 * be complete before other threads call in.
 */
#include "platform/wlan_fake.h"

#include <algorithm>

namespace tivoran::platform {
Guid fakeGuid(uint8_t index) {
  Guid g{};
  // Only the last byte varies, so different indexes give different GUIDs: index 3 leaves bytes 0
  // to 14 at 0xA0 and sets byte 15 to 3.
  g.fill(0xA0);
  g[15] = index;
  return g;
}

WlanBssList FakeWlanApi::bssList(const std::vector<FakeBss>& networks) {
  WlanBssList list;
  for (const FakeBss& n : networks) {
    WlanBssEntry e;
    e.ssid = dot11Ssid(n.ssid);
    e.bssid = n.bssid;
    e.rssi = n.rssi;
    appendBssEntry(list, std::move(e), n.elements);
  }
  return list;
}

FakeWlanApi::Interface& FakeWlanApi::addInterface(uint8_t index, uint32_t state,
                                                  const std::u16string& description) {
  // The returned reference points into the `interfaces` vector, so the next addInterface may leave
  // it dangling: finish with one interface before adding another.
  Interface& i = interfaces.emplace_back();
  i.info = {fakeGuid(index), description, state};
  adapters.push_back(std::make_shared<FakeWifiAdapter>(fakeGuid(index)));
  return i;
}

FakeWlanApi::Counts FakeWlanApi::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

size_t FakeWlanApi::openHandles() const {
  std::lock_guard lock(mu_);
  return handles_.size();
}

std::set<uint32_t> FakeWlanApi::clientVersions() const {
  std::lock_guard lock(mu_);
  return versions_;
}

// Runs with mu_ already held by the caller, since one thread can't lock that mutex twice. When the
// handle and the GUID are both unknown, the handle's error wins; `error` stays untouched on
// success.
const FakeWlanApi::Interface* FakeWlanApi::find(WlanHandle handle, const Guid& guid,
                                                WinError* error) const {
  if (handles_.count(handle) == 0) {
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  for (const Interface& i : interfaces)
    if (i.info.guid == guid) return &i;
  *error = kErrorNotFound;
  return nullptr;
}

WinError FakeWlanApi::openHandle(uint32_t clientVersion, WlanHandle* handle) {
  std::lock_guard lock(mu_);
  ++counts_.opens;
  // Recorded before the error is tried, so a test sees the version asked for even when the open
  // fails.
  versions_.insert(clientVersion);
  if (openError != kSuccess) return openError;
  *handle = next_++;
  handles_.insert(*handle);
  return kSuccess;
}

WinError FakeWlanApi::closeHandle(WlanHandle handle) {
  std::lock_guard lock(mu_);
  ++counts_.closes;
  return handles_.erase(handle) ? kSuccess : kErrorInvalidHandle;
}

WinError FakeWlanApi::enumInterfaces(WlanHandle handle,
                                     std::optional<std::vector<WlanInterfaceInfo>>* list) {
  std::lock_guard lock(mu_);
  ++counts_.enums;
  if (handles_.count(handle) == 0) return kErrorInvalidHandle;
  if (enumError != kSuccess) return enumError;
  // Success with `list` left as the caller passed it plays a system that reports no error and
  // gives no list. An empty `interfaces` gives a present but empty list instead.
  if (enumNull) return kSuccess;
  list->emplace();
  for (const Interface& i : interfaces) (*list)->push_back(i.info);
  return kSuccess;
}

WinError FakeWlanApi::queryCurrentConnection(WlanHandle handle, const Guid& guid,
                                             std::optional<WlanConnection>* connection) {
  std::lock_guard lock(mu_);
  ++counts_.connectionQueries;
  WinError error = kSuccess;
  const Interface* i = find(handle, guid, &error);
  if (i == nullptr) return error;
  if (i->connectionError != kSuccess) return i->connectionError;
  *connection = i->connection;
  return kSuccess;
}

WinError FakeWlanApi::queryRssi(WlanHandle handle, const Guid& guid, std::optional<int32_t>* rssi) {
  std::lock_guard lock(mu_);
  ++counts_.rssiQueries;
  WinError error = kSuccess;
  const Interface* i = find(handle, guid, &error);
  if (i == nullptr) return error;
  if (i->rssiError != kSuccess) return i->rssiError;
  *rssi = i->rssi;
  return kSuccess;
}

WinError FakeWlanApi::scan(WlanHandle handle, const Guid& guid) {
  std::lock_guard lock(mu_);
  ++counts_.scans;
  WinError error = kSuccess;
  const Interface* i = find(handle, guid, &error);
  return i == nullptr ? error : i->scanError;
}

WinError FakeWlanApi::getNetworkBssList(WlanHandle handle, const Guid& guid,
                                        std::optional<WlanBssList>* list) {
  std::lock_guard lock(mu_);
  ++counts_.bssLists;
  WinError error = kSuccess;
  const Interface* i = find(handle, guid, &error);
  if (i == nullptr) return error;
  if (i->bssListError != kSuccess) return i->bssListError;
  *list = i->bssList;
  return kSuccess;
}

WinError FakeWlanApi::findAllAdapters(std::vector<std::shared_ptr<const WifiAdapter>>* out) {
  std::lock_guard lock(mu_);
  ++counts_.adapterRequests;
  if (adaptersError != kSuccess) return adaptersError;
  *out = adapters;
  return kSuccess;
}

}  // namespace tivoran::platform
