// BSSID helpers: parsing, the same-device test, the vendor name and the gateway-console match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/wifi-scan/records.h"
#include "kit/error.h"

namespace tv::wifiscan {

tv::Result<std::array<uint8_t, 6>> parseMAC(std::string_view text);

// Whether two addresses belong to radios of one device (a scanned BSSID first).
tv::Result<bool> IsBSSIDInRange(std::string_view first, std::string_view second);

// Clears the locally administered bit (0x02) of the first byte.
tv::Result<std::string> ClearingBssidMacFormat(std::string_view bssid);

void NetworkVendor(std::string_view bssid, Network& network, bool clear);

// The parts of a gateway-console device the match reads.
struct VarnoDevice {
  std::string zemradbId;  // icon.zemradbId
  std::string name;       // identification.name
  std::string model;      // identification.model
  std::string mac;        // net.mac
};

void AddVarnoData(Network& network, std::string_view bssid,
                  const std::vector<VarnoDevice>& devices);

// Hooks into the discovery module, installed once at start-up before any scan.
// Vendor short name of a MAC address, or nothing (default: nothing).
using OuiResolver = std::function<std::optional<std::string>(std::string_view mac)>;
void SetOuiResolver(OuiResolver resolver);
// Canonical text form of a MAC address (default: the text unchanged).
using MacSanitizer = std::function<std::string(std::string_view mac)>;
void SetMacSanitizer(MacSanitizer sanitizer);

}  // namespace tv::wifiscan
