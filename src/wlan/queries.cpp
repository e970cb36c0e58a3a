/*
 * Turns adapter lists, scans and connection queries into the compact JSON or error texts the Wi-Fi
 * commands answer. The scanning bodies list the interfaces, choose one, scan it with the wait in
 * s.sleep and pass the rows to a JSON builder. The other bodies acquire the handle in s.slot and
 * query through it without scanning. The builders append to one string and leave only string
 * escaping to the JSON library.
 */
#include "wlan/queries.h"

#include <array>
#include <charconv>

namespace tivoran::wlan {
namespace {

// Codes of a scan on an interface whose radio is off.
bool wifiOff(WinError code) {
  return code == platform::kDot11PowerStateInvalid || code == platform::kDot11RadioOff;
}

// A JSON string with the standard escapes (control characters as \u00XX).
void appendString(std::string& out, const std::string& text) {
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8; the library's strict
  // default would throw on such an SSID. Valid non-ASCII text stays as it is.
  out += shell::Json(text).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

void appendInt(std::string& out, int64_t value) {
  // The longest int64_t text has 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no check.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

// "[0,10,84,...]": one number per byte.
void appendBytes(std::string& out, const std::vector<uint8_t>& bytes) {
  // Built once, on the first call, so that each byte costs a lookup and an append. A uint8_t index
  // cannot leave the 256 entries.
  static const auto kNumbers = [] {
    std::array<std::string, 256> numbers;
    for (int i = 0; i < 256; ++i) numbers[i] = std::to_string(i);
    return numbers;
  }();
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    out += kNumbers[bytes[i]];
  }
  out += ']';
}

// One row per network.
template <class Row>
std::string jsonArray(const std::vector<BssEntry>& networks, size_t reserve, Row row) {
  std::string out;
  out.reserve(reserve);
  out += '[';
  for (size_t i = 0; i < networks.size(); ++i) {
    if (i > 0) out += ',';
    row(out, networks[i]);
  }
  out += ']';
  return out;
}

Answer text(std::string json) {
  return Answer::result(std::move(json));
}

}  // namespace

std::string windowsWifiInfoJson(const std::vector<BssEntry>& networks) {
  size_t size = 2;
  // 80 covers keys, BSSID and RSSI, and 4 the longest element, "255,". "Home" with 6 element bytes
  // adds 80 + 4 + 24 = 108. Escapes may exceed this; the string then just grows.
  for (const BssEntry& n : networks) size += 80 + n.ssid.size() + 4 * n.informationElements.size();
  return jsonArray(networks, size, [](std::string& out, const BssEntry& n) {
    out += "{\"ssid\":";
    // A network without a name is null here, whereas networkSignalJson writes "".
    if (n.ssid.empty()) {
      out += "null";
    } else {
      appendString(out, n.ssid);
    }
    out += ",\"bss_id\":";
    appendString(out, n.bssid);
    out += ",\"rssi\":";
    appendInt(out, n.rssi);
    out += ",\"information_frame\":";
    appendBytes(out, n.informationElements);
    out += '}';
  });
}

std::string networkSignalJson(const std::vector<BssEntry>& networks) {
  return jsonArray(networks, 2 + 80 * networks.size(), [](std::string& out, const BssEntry& n) {
    out += "{\"bssid\":";
    appendString(out, n.bssid);
    out += ",\"rssi\":";
    appendInt(out, n.rssi);
    out += ",\"ssid\":";
    appendString(out, n.ssid);
    out += '}';
  });
}

std::string connectedSignalJson(const std::string& bssid, int32_t rssi, uint32_t signalQuality,
                                const std::string& ssid) {
  std::string out = "{\"bssid\":";
  appendString(out, bssid);
  out += ",\"rssi\":";
  appendInt(out, rssi);
  out += ",\"signal_quality\":";
  appendInt(out, signalQuality);
  out += ",\"ssid\":";
  appendString(out, ssid);
  out += '}';
  return out;
}

Answer scanWlanNetworksBlocking(const WlanSystem& s) {
  auto interfaces = listWlanInterfaces(*s.api);
  if (!interfaces.ok()) {
    // Denied access gets a fixed code of its own; other listing errors carry their number in the
    // text.
    if (interfaces.error == platform::kHresultAccessDenied)
      return Answer::error("ERROR_LOCATION_PERMISSIONS");
    return Answer::error("Failed to query system interfaces: " + win32ErrorText(interfaces.error));
  }
  if (interfaces.value->empty()) return Answer::error("NO_WIFI_INTERFACES");
  const WlanInterfaceEntry& first = interfaces.value->front();
  auto networks = scanBssList(*s.api, first, s.sleep);
  if (!networks.ok()) {
    if (wifiOff(networks.error)) return Answer::error("ERROR_WIFI_OFF");
    return Answer::error("Failed to scan networks on interface '" + first.description +
                         "': " + win32ErrorText(networks.error));
  }
  return text(windowsWifiInfoJson(*networks.value));
}

// Takes the same path as scanWlanNetworksBlocking, but having no adapter is an empty list here,
// and denied access or a radio that is off is reported by number.
Answer networksWithSignalBlocking(const WlanSystem& s) {
  auto interfaces = listWlanInterfaces(*s.api);
  if (!interfaces.ok())
    return Answer::error("Failed to query system interfaces: " + win32ErrorText(interfaces.error));
  if (interfaces.value->empty()) return text("[]");
  auto networks = scanBssList(*s.api, interfaces.value->front(), s.sleep);
  if (!networks.ok())
    return Answer::error("Failed to scan networks: " + win32ErrorText(networks.error));
  return text(networkSignalJson(*networks.value));
}

Answer queryConnectedSignalBlocking(const WlanSystem& s) {
  auto handle = s.slot->acquire();
  if (!handle.ok()) return Answer::error(handle.error);
  auto connected = wlanEnumInterfaces(*s.api, *handle.value);
  if (!connected.ok()) return Answer::error("Failed to get interface list: " + connected.error);
  for (const Guid& guid : *connected.value) {
    // A failed query only moves on to the next interface, so "{}" can also mean that every query
    // failed.
    auto c = wlanQueryConnection(*s.api, *handle.value, guid);
    if (c.ok())
      return text(connectedSignalJson(c.value->bssid, c.value->rssi, c.value->signalQuality,
                                      c.value->ssid));
  }
  return text("{}");
}

Answer connectivitySignalBlocking(const WlanSystem& s) {
  auto interfaces = listWlanInterfaces(*s.api);
  if (!interfaces.ok())
    return Answer::error("Failed to query system interfaces: " + win32ErrorText(interfaces.error));
  // Points into interfaces.value, which has to stay alive until the scan below is done.
  const WlanInterfaceEntry* connected = nullptr;
  for (const WlanInterfaceEntry& i : *interfaces.value) {
    if (i.state == platform::kStateConnected) {
      connected = &i;
      break;
    }
  }
  if (connected == nullptr) return text("{}");
  auto attributes = queryConnectionAttributes(*s.api, *connected);
  if (!attributes.ok())
    return Answer::error("Failed to get connectivity data: " + win32ErrorText(attributes.error));
  // Without a fresh reading, quality 0 to 100 maps linearly to -100 to -50: 60 gives 60 / 2 - 100
  // = -70. The cast comes before the subtraction, which would wrap around in unsigned arithmetic.
  const ConnectionAttributes& a = *attributes.value;
  // The BSSID text is upper case already, so it compares directly with the scan's.
  int32_t rssi = static_cast<int32_t>(a.signalQuality / 2) - 100;
  auto networks = scanBssList(*s.api, *connected, s.sleep);
  if (!networks.ok()) {
    // A failed scan is printed, not returned: the connection is known by now, and the estimate
    // stands in for its RSSI.
    s.print("Failed to scan for fresh RSSI: " + win32ErrorText(networks.error));
  } else {
    for (const BssEntry& n : *networks.value) {
      if (n.bssid == a.bssid) {
        rssi = n.rssi;
        break;
      }
    }
  }
  return text(connectedSignalJson(a.bssid, rssi, a.signalQuality, a.ssid));
}

Answer hasWlanInterfaceBlocking(const WlanSystem& s) {
  auto handle = s.slot->acquire();
  if (!handle.ok()) return Answer::error(handle.error);
  auto present = wlanInterfacePresent(*s.api, *handle.value);
  if (!present.ok()) return Answer::error(present.error);
  return Answer::result(*present.value);
}

bool connectedSignalFound(const Answer& firstWay) {
  // The type is checked before get_ref, which throws when the value is not a string.
  if (!firstWay.ok || !firstWay.value.is_string()) return false;
  const auto& t = firstWay.value.get_ref<const std::string&>();
  return !t.empty() && t != "{}";
}

}  // namespace tivoran::wlan
