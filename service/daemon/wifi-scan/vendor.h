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
#include "tivoran-discovery/utils/device.h"

namespace tv::wifiscan {

tv::Result<std::array<uint8_t, 6>> parseMAC(std::string_view text);

// Whether two addresses belong to radios of one device (a scanned BSSID first).
tv::Result<bool> IsBSSIDInRange(std::string_view first, std::string_view second);

// Clears the locally administered bit (0x02) of the first byte.
tv::Result<std::string> ClearingBssidMacFormat(std::string_view bssid);

void NetworkVendor(std::string_view bssid, Network& network, bool clear);

// The gateway-console device whose radios the BSSID belongs to (the last match wins).
void AddVarnoData(Network& network, std::string_view bssid,
                  const std::vector<discovery::utils::DiscoveredDevice>& devices);

// Hooks into the discovery module, installed once at start-up before any scan.
// Vendor short name of a MAC address, or nothing (default: nothing).
using OuiResolver = std::function<std::optional<std::string>(std::string_view mac)>;
void SetOuiResolver(OuiResolver resolver);

}  // namespace tv::wifiscan
