// The WLAN backend of the lab: answers every WlanApi call from the Wi-Fi world file that the
// setting TIVORAN_WIFI_WORLD names (lab/wifi/README.md), the file the service's netsh stand-in
// prints from, so both programs see the same access points. The file is read again whenever it
// changes, so a test may rewrite it while the shell runs.
//
// How the world's states reach the calls:
// - no setting, no file, or no "interface": no WLAN interface and no Wi-Fi adapter;
// - radio off: a scan is refused with 0x80342002 and the BSS list is empty;
// - "scanError": reading the BSS list fails with that code;
// - "locationDenied": the adapter request fails with 0x80070005, reading the current
//   connection, the RSSI or the BSS list with 5;
// - connected: the interface is in state connected and the connection is the access point that
//   "connected" names, as netsh shows it; otherwise a query of the connection fails with 5023;
// - a file that cannot be read or parsed: every call fails with 13, and the reason is written
//   once through `warn`.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/environment.h"
#include "platform/wifi/wifi_world.h"
#include "platform/wlan_api.h"

namespace tivoran::platform {

class WorldWlanApi final : public WlanApi {
 public:
  using Warn = std::function<void(const std::string& line)>;

  // `path` empty: no WLAN interface.
  WorldWlanApi(std::string path, Warn warn);
  static std::shared_ptr<WorldWlanApi> fromEnvironment(const Getenv& getenv, Warn warn);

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

  size_t openHandles() const;

 private:
  struct Loaded {
    WinError error = kSuccess;
    std::shared_ptr<const tv::lab::wifi::World> world;  // null: no world, no interface
  };
  Loaded load();
  // The world of a call on `handle` about `interface`; an error when either is unknown.
  WinError worldFor(WlanHandle handle, const Guid* interface, Loaded* loaded);

  const std::string path_;
  const Warn warn_;
  mutable std::mutex mu_;
  std::set<WlanHandle> handles_;
  WlanHandle nextHandle_ = 1;
  // The file's identity when it was last read, and what it gave.
  struct Version {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtimeNs = 0;
    bool operator==(const Version&) const = default;
  };
  std::optional<Version> version_;
  Loaded loaded_;
};

// The interface GUID written in a world ("6c1f3a52-8e0d-..."); all zero when it is not one.
Guid parseGuid(const std::string& text);
// netsh's state word as a WLAN_INTERFACE_STATE.
uint32_t interfaceState(const std::string& word);

}  // namespace tivoran::platform
