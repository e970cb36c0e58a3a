// What the scan reports per network from the decoded elements: PHY rate, channel frequencies,
// distance estimate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "daemon/wifi-scan/records.h"
#include "kit/error.h"

namespace tv::wifiscan {

// Band (2400, 5000, 6000) -> channel key ("36_80") -> centre frequency in MHz.
using IsolationKeys = std::map<uint16_t, std::unordered_map<std::string, uint16_t>>;

// Highest PHY rate in Mbit/s of the network's streams and MCS over `maxChannelWidth`.
uint16_t CalculateSpeedCapabilities(const Network& network, uint16_t maxChannelWidth);

// Centre frequency of a channel configuration; "unsupported channel configuration" for 320 MHz,
// other widths, and 80/160 MHz centre channels outside the 5 GHz table.
tv::Result<uint16_t> CalculateCenterFrequency(uint16_t channel, uint16_t width, bool above,
                                              uint16_t band);

// Fills lower and upper (and central when still 0, from `keys`).
void SetFrequencyInfo(Network& network, const IsolationKeys& keys);

// Free-space distance estimate in metres.
uint16_t CalculateDistanceFromRssi(uint16_t frequencyMhz, double rssi);

}  // namespace tv::wifiscan
