// The system's WLAN facilities as the shell's Wi-Fi commands use them: the Native Wifi calls
// (open and close a client handle, list interfaces, query the current connection and the RSSI,
// start a scan, read the BSS list) and the Windows Runtime's list of Wi-Fi adapters. Every
// call answers a Windows error code, 0 for success. Here the backend reads the lab's Wi-Fi world
// (WorldWlanApi); the GoogleTest tables use FakeWlanApi.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivoran::platform {

// A Win32 result of a Native Wifi call, or the HRESULT of a failed Windows Runtime request
// read as unsigned.
using WinError = uint32_t;

inline constexpr WinError kSuccess = 0;
inline constexpr WinError kErrorAccessDenied = 5;
inline constexpr WinError kErrorInvalidHandle = 6;
inline constexpr WinError kErrorInvalidData = 13;
inline constexpr WinError kErrorNotFound = 1168;
inline constexpr WinError kErrorCancelled = 1223;
inline constexpr WinError kErrorInvalidState = 5023;  // e.g. no current connection to query
// HRESULT of "access denied": what the adapter request answers while the user has not granted
// the application location access.
inline constexpr WinError kHresultAccessDenied = 0x80070005;
inline constexpr WinError kHresultNotFound = 0x80070490;
// NDIS 802.11 codes of a scan on an interface whose radio is off.
inline constexpr WinError kDot11PowerStateInvalid = 0x80342002;
inline constexpr WinError kDot11RadioOff = 0x80342004;

// The client version the shell asks for when it opens a handle.
inline constexpr uint32_t kWlanClientVersion = 2;

// WLAN_INTERFACE_STATE values.
enum WlanInterfaceState : uint32_t {
  kStateNotReady = 0,
  kStateConnected = 1,
  kStateAdHocNetworkFormed = 2,
  kStateDisconnecting = 3,
  kStateDisconnected = 4,
  kStateAssociating = 5,
  kStateDiscovering = 6,
  kStateAuthenticating = 7,
};

using WlanHandle = uint64_t;
using Guid = std::array<uint8_t, 16>;
using MacAddress = std::array<uint8_t, 6>;

// An SSID as the system reports it: a length and a 32-byte array. The length is the system's
// word and may exceed the array.
struct Dot11Ssid {
  uint32_t length = 0;
  std::array<uint8_t, 32> bytes{};
};

struct WlanInterfaceInfo {
  Guid guid{};
  std::u16string description;
  uint32_t state = kStateNotReady;
};

struct WlanAssociation {
  Dot11Ssid ssid;
  MacAddress bssid{};
  uint32_t signalQuality = 0;  // 0..100
  uint32_t receiveRateKbps = 0;
  uint32_t transmitRateKbps = 0;
};

struct WlanConnection {
  uint32_t state = kStateNotReady;
  std::u16string profileName;
  WlanAssociation association;
};

// One entry of a BSS list. Its information elements are the `ieSize` bytes at `ieOffset`
// counted from the entry's start, `entryOffset` bytes into the list's memory; the numbers are
// the system's and are checked before use.
struct WlanBssEntry {
  Dot11Ssid ssid;
  MacAddress bssid{};
  int32_t rssi = 0;  // dBm
  uint32_t linkQuality = 0;
  uint32_t centerFrequencyKhz = 0;
  uint64_t entryOffset = 0;
  uint32_t ieOffset = 0;
  uint32_t ieSize = 0;
};

struct WlanBssList {
  std::vector<uint8_t> memory;  // the list as the system returned it
  std::vector<WlanBssEntry> entries;
};

// Appends an entry as the system lays one out: its fixed part, then its elements right after.
void appendBssEntry(WlanBssList& list, WlanBssEntry entry, const std::vector<uint8_t>& elements);

// An SSID record of the given bytes: the length they have, the array holding the first 32.
Dot11Ssid dot11Ssid(std::string_view bytes);

// A Windows Runtime Wi-Fi adapter: the shell only pairs it with its WLAN interface.
class WifiAdapter {
 public:
  virtual ~WifiAdapter() = default;
  // The id of the network adapter behind it, the interface GUID of its WLAN interface.
  virtual WinError networkAdapterId(Guid* id) const = 0;
};

class WlanApi {
 public:
  virtual ~WlanApi() = default;

  virtual WinError openHandle(uint32_t clientVersion, WlanHandle* handle) = 0;
  virtual WinError closeHandle(WlanHandle handle) = 0;
  // A success may come without a list (nullopt): the system's null pointer.
  virtual WinError enumInterfaces(WlanHandle handle,
                                  std::optional<std::vector<WlanInterfaceInfo>>* list) = 0;
  virtual WinError queryCurrentConnection(WlanHandle handle, const Guid& interface,
                                          std::optional<WlanConnection>* connection) = 0;
  virtual WinError queryRssi(WlanHandle handle, const Guid& interface,
                             std::optional<int32_t>* rssi) = 0;
  // Asks the interface to scan for every network (no SSID, no extra elements); the results
  // arrive in its BSS list some time later.
  virtual WinError scan(WlanHandle handle, const Guid& interface) = 0;
  // The interface's BSS list: every BSS type, no SSID filter, secure or not.
  virtual WinError getNetworkBssList(WlanHandle handle, const Guid& interface,
                                     std::optional<WlanBssList>* list) = 0;
  // The Windows Runtime's request for every Wi-Fi adapter, run to its end.
  virtual WinError findAllAdapters(std::vector<std::shared_ptr<const WifiAdapter>>* adapters) = 0;
};

}  // namespace tivoran::platform
