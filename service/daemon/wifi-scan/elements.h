// 802.11 information elements of one scanned access point: splitting the element list,
// picking the elements the analysis reads, and deriving widths, streams and MCS from them.
// Every byte comes from outside (a beacon body posted by the pages): each read is checked
// against the element's length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daemon/wifi-scan/records.h"
#include "kit/error.h"

namespace tv::wifiscan {

// Element IDs and extension IDs the analysis reads.
inline constexpr uint8_t kIdDsParameterSet = 3;
inline constexpr uint8_t kIdBssLoad = 11;
inline constexpr uint8_t kIdHtCapabilities = 45;
inline constexpr uint8_t kIdHtOperation = 61;
inline constexpr uint8_t kIdVhtCapabilities = 191;
inline constexpr uint8_t kIdVhtOperation = 192;
inline constexpr uint8_t kIdExtension = 255;
inline constexpr uint8_t kExtHeCapabilities = 35;
inline constexpr uint8_t kExtHeOperation = 36;
inline constexpr uint8_t kExtEhtOperation = 106;
inline constexpr uint8_t kExtEhtCapabilities = 108;

// One element as read from the row.
struct InformationElementReader {
  uint8_t ID = 0;
  uint8_t Length = 0;         // the length octet as received (includes the extension octet)
  std::vector<uint8_t> Body;  // after the extension octet for ID 255
  uint8_t ExtTagID = 0;

  bool Present() const { return Length != 0; }
};

struct BeaconImportantElementsReader {
  InformationElementReader HtCapabilities;
  InformationElementReader VhtCapabilities;
  InformationElementReader HeCapabilities;
  InformationElementReader EhtCapabilities;
  InformationElementReader HtOperation;
  InformationElementReader VhtOperation;
  InformationElementReader EhtOperation;
  InformationElementReader QbssLoadElement;
  InformationElementReader HeOperation;
  InformationElementReader DsParameterSet;
};

struct NetworkData {
  uint16_t Band = 0;     // 2400, 5000 or 6000
  uint8_t WifiType = 0;  // generation 1..7
};

struct BeaconParsedInfo {
  uint16_t ChannelWidth = 0;
  McsInfo Mcs;
  uint16_t MaxChannelWidth = 0;
  bool Channel40MhzAbove = false;
  bool IsCorrupted = false;
  uint8_t Utilization = 0;
  // Centre channel of the whole operating channel from the EHT Operation Information (segment 1
  // for 160 and 320 MHz, segment 0 below); 0 without one. The scan takes a 320 MHz channel's
  // centre from it, as the two 320 MHz channelizations of 6 GHz overlap.
  uint8_t EhtCentreChannel = 0;
};

// The 6 GHz Operation Information of an HE Operation element.
struct HeOperation6GHzInfo {
  uint8_t primary = 0;
  uint16_t width = 0;  // 20, 40, 80 or 160 (160 also for 80+80)
  uint8_t ccfs0 = 0;
  uint8_t ccfs1 = 0;
};
// None when the element does not carry one (or is too short for it).
std::optional<HeOperation6GHzInfo> HeOperation6GHz(const std::vector<uint8_t>& body);

// Splits an element list. A list whose last element is cut short yields no elements and
// "unexpected EOF".
tv::Result<std::vector<InformationElementReader>> MapBeaconElementsFromReader(
    std::span<const uint8_t> data);

// Keeps the elements the analysis reads; a later element of a kind replaces an earlier one.
BeaconImportantElementsReader ParseBeaconElementsReader(
    const std::vector<InformationElementReader>& list);

// The whole body of an element.
tv::Result<std::vector<uint8_t>> IeReaderRead(const std::vector<uint8_t>& body);

// Refines `info` (preset by the caller: width 20, maximum width from the defaults) in place.
void ParseBeaconInfoReader(BeaconParsedInfo& info, const NetworkData& network,
                           const BeaconImportantElementsReader& elements);

McsInfo getMcsInfoReader(const InformationElementReader& he, const InformationElementReader& vht,
                         const InformationElementReader& ht, const InformationElementReader& eht);
void ParseHtMcsMap(std::span<const uint8_t, 4> bytes, McsInfo& mcs);
// Reads the widest Supported EHT-MCS And NSS Set map the element carries. Which maps follow the
// capabilities depends on `he160` (the 160 MHz bit of the HE PHY capabilities) and the element's
// own 320 MHz bit. False, with `mcs` unchanged, when the body is too short for them.
bool ParsingEhtMcsMap(const std::vector<uint8_t>& body, bool he160, McsInfo& mcs);
void ParseEhtMcsMap(std::span<const uint8_t, 3> bytes, McsInfo& mcs);
void parseVhtMaxChannelWidth(const std::vector<uint8_t>& body, BeaconParsedInfo& info,
                             uint16_t band);
void parseEhtMaxChannelWidth(const std::vector<uint8_t>& body, BeaconParsedInfo& info);

}  // namespace tv::wifiscan
