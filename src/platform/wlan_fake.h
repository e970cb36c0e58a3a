// A WlanApi whose system is what the test sets: interfaces, connections, BSS lists and the
// error of every call. Counts the calls and keeps the open handles, so a test can see which
// calls an operation made and that it closed what it opened. Safe to call from several threads
// once set up.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/wlan_api.h"

namespace tivoran::platform {

class FakeWifiAdapter final : public WifiAdapter {
 public:
  explicit FakeWifiAdapter(const Guid& id, WinError error = kSuccess) : id_(id), error_(error) {}
  WinError networkAdapterId(Guid* id) const override {
    if (error_ == kSuccess) *id = id_;
    return error_;
  }

 private:
  Guid id_;
  WinError error_;
};

// One access point of a fake scan.
struct FakeBss {
  std::string ssid;  // raw bytes
  MacAddress bssid{};
  int32_t rssi = -60;
  std::vector<uint8_t> elements;
};

class FakeWlanApi final : public WlanApi {
 public:
  struct Interface {
    WlanInterfaceInfo info;
    WinError connectionError = kSuccess;
    std::optional<WlanConnection> connection;  // none with no error: the null pointer
    WinError rssiError = kSuccess;
    std::optional<int32_t> rssi;
    WinError scanError = kSuccess;
    WinError bssListError = kSuccess;
    std::optional<WlanBssList> bssList = WlanBssList{};
  };

  // The system. Set before the calls begin.
  WinError openError = kSuccess;
  WinError enumError = kSuccess;
  bool enumNull = false;
  std::vector<Interface> interfaces;
  WinError adaptersError = kSuccess;
  std::vector<std::shared_ptr<const WifiAdapter>> adapters;

  // What the calls did.
  struct Counts {
    int opens = 0, closes = 0, enums = 0, connectionQueries = 0, rssiQueries = 0, scans = 0,
        bssLists = 0, adapterRequests = 0;
  };
  Counts counts() const;
  size_t openHandles() const;
  std::set<uint32_t> clientVersions() const;

  // A BSS list laid out as the system lays it out: each entry's fixed part, then its elements.
  static WlanBssList bssList(const std::vector<FakeBss>& networks);
  // Adds an interface with an adapter of the same GUID; `index` makes the GUID.
  Interface& addInterface(uint8_t index, uint32_t state, const std::u16string& description);

  WinError openHandle(uint32_t clientVersion, WlanHandle* handle) override;
  WinError closeHandle(WlanHandle handle) override;
  WinError enumInterfaces(WlanHandle handle,
                          std::optional<std::vector<WlanInterfaceInfo>>* list) override;
  WinError queryCurrentConnection(WlanHandle handle, const Guid& interface,
                                  std::optional<WlanConnection>* connection) override;
  WinError queryRssi(WlanHandle handle, const Guid& interface,
                     std::optional<int32_t>* rssi) override;
  WinError scan(WlanHandle handle, const Guid& interface) override;
  WinError getNetworkBssList(WlanHandle handle, const Guid& interface,
                             std::optional<WlanBssList>* list) override;
  WinError findAllAdapters(std::vector<std::shared_ptr<const WifiAdapter>>* adapters) override;

 private:
  // The interface of a call; null and an error when the handle or the GUID is unknown.
  const Interface* find(WlanHandle handle, const Guid& guid, WinError* error) const;

  mutable std::mutex mu_;
  Counts counts_;
  std::set<WlanHandle> handles_;
  std::set<uint32_t> versions_;
  WlanHandle next_ = 100;
};

Guid fakeGuid(uint8_t index);

}  // namespace tivoran::platform
