// The WLAN access layer: the blocking operations the shell's Wi-Fi answers are made of, in two
// families. Operations on the one shared client handle (opened on first use, kept for the life
// of the process) are fast and answer error texts; self-contained operations open a handle of
// their own, close it before they return, and answer Windows error codes. Every operation
// blocks its thread; the commands call them on the blocking pool only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wlan_api.h"

namespace tivoran::wlan {

using platform::Guid;
using platform::WinError;
using platform::WlanApi;
using platform::WlanHandle;

// A value, or what went wrong.
template <class T, class E>
struct Outcome {
  std::optional<T> value;
  E error{};

  bool ok() const { return value.has_value(); }
  static Outcome success(T v) { return {std::move(v), E{}}; }
  static Outcome failure(E e) { return {std::nullopt, std::move(e)}; }
};

// "Win32Error(2147942405)": a code in error texts.
std::string win32ErrorText(WinError code);
// "0A:1B:2C:3D:4E:5F".
std::string bssidText(const platform::MacAddress& bssid);
// The SSID's bytes read as UTF-8 (ill-formed sequences become U+FFFD); empty when the
// system's length is 0 or more than the 32 bytes an SSID has.
std::string ssidText(const platform::Dot11Ssid& ssid);

// Elements of one BSS entry beyond this are cut: no management frame carries a third as many,
// and the answer of a scan stays bounded however large a list the system reports.
inline constexpr size_t kMaxInformationElementBytes = 8192;

// The process's shared client handle. The lock covers only the look-up and the first open.
class WlanHandleSlot {
 public:
  explicit WlanHandleSlot(WlanApi& api) : api_(api) {}
  // The handle, opened now when none is held; else "Failed to initialize WLAN: WlanOpenHandle
  // failed: <code>", and the next call tries again.
  Outcome<WlanHandle, std::string> acquire();

 private:
  WlanApi& api_;
  std::mutex mu_;
  std::optional<WlanHandle> handle_;  // never replaced, never closed once held
};

// --- operations on the shared handle ----------------------------------------------------

// The GUIDs of the connected interfaces, in the system's order.
Outcome<std::vector<Guid>, std::string> wlanEnumInterfaces(WlanApi& api, WlanHandle handle);
// True when an interface is in any state but not ready.
Outcome<bool, std::string> wlanInterfacePresent(WlanApi& api, WlanHandle handle);

struct ConnectedSignalValues {
  std::string ssid;
  std::string bssid;
  int32_t rssi = 0;
  uint32_t signalQuality = 0;
};
// The connection of one interface; its RSSI estimated from the signal quality when the system
// gives none.
Outcome<ConnectedSignalValues, std::string> wlanQueryConnection(WlanApi& api, WlanHandle handle,
                                                                const Guid& interface);

// --- self-contained operations --------------------------------------------------------

struct WlanInterfaceEntry {
  std::string description;
  Guid guid{};
  uint32_t state = platform::kStateNotReady;
  std::shared_ptr<const platform::WifiAdapter> adapter;  // the paired Wi-Fi adapter
};

struct ConnectionAttributes {
  std::string ssid;
  std::string bssid;
  uint32_t signalQuality = 0;
  std::string profileName;
  uint32_t state = platform::kStateNotReady;
  uint32_t receiveRateKbps = 0;
  uint32_t transmitRateKbps = 0;
};

struct BssEntry {
  std::string ssid;  // empty for a network that hides its name
  std::string bssid;
  int32_t rssi = 0;
  std::vector<uint8_t> informationElements;
  uint32_t linkQuality = 0;
  uint32_t centerFrequencyKhz = 0;
};

// Waits on the calling thread; false when the wait was cut short because the shell is stopping.
using Sleep = std::function<bool(std::chrono::milliseconds)>;

// The WLAN interfaces, each paired with its Wi-Fi adapter. An interface without an adapter
// fails the listing with ERROR_NOT_FOUND.
Outcome<std::vector<WlanInterfaceEntry>, WinError> listWlanInterfaces(WlanApi& api);
Outcome<ConnectionAttributes, WinError> queryConnectionAttributes(WlanApi& api,
                                                                  const WlanInterfaceEntry& entry);
// Starts a scan, waits 4 seconds, reads the BSS list. A wait cut short fails with
// ERROR_CANCELLED.
Outcome<std::vector<BssEntry>, WinError> scanBssList(WlanApi& api, const WlanInterfaceEntry& entry,
                                                     const Sleep& sleep);

inline constexpr std::chrono::milliseconds kScanWait{4000};

}  // namespace tivoran::wlan
