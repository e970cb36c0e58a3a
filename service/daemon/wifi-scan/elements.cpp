#include "daemon/wifi-scan/elements.h"

#include <algorithm>
#include <cmath>

#include "tivoran-discovery/logger/logger.h"

namespace tv::wifiscan {
namespace {

uint16_t Le16(const std::vector<uint8_t>& body, size_t i) {
  return static_cast<uint16_t>(body[i] | body[i + 1] << 8);
}

}  // namespace

tv::Result<std::vector<InformationElementReader>> MapBeaconElementsFromReader(
    std::span<const uint8_t> data) {
  static const tv::Error kUnexpectedEof = tv::NewError("unexpected EOF");
  std::vector<InformationElementReader> list;
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < 2) return kUnexpectedEof;
    InformationElementReader e;
    e.ID = data[pos];
    e.Length = data[pos + 1];
    pos += 2;
    if (data.size() - pos < e.Length) return kUnexpectedEof;
    auto body = data.subspan(pos, e.Length);
    pos += e.Length;
    if (e.ID == kIdExtension && e.Length > 0) {
      e.ExtTagID = body[0];
      body = body.subspan(1);
    }
    e.Body.assign(body.begin(), body.end());
    list.push_back(std::move(e));
  }
  return list;
}

BeaconImportantElementsReader ParseBeaconElementsReader(
    const std::vector<InformationElementReader>& list) {
  BeaconImportantElementsReader r;
  for (const auto& e : list) {
    switch (e.ID) {
      case kIdHtCapabilities:
        r.HtCapabilities = e;
        break;
      case kIdVhtCapabilities:
        r.VhtCapabilities = e;
        break;
      case kIdHtOperation:
        r.HtOperation = e;
        break;
      case kIdVhtOperation:
        r.VhtOperation = e;
        break;
      case kIdBssLoad:
        r.QbssLoadElement = e;
        break;
      case kIdDsParameterSet:
        r.DsParameterSet = e;
        break;
      case kIdExtension:
        switch (e.ExtTagID) {
          case kExtHeCapabilities:
            r.HeCapabilities = e;
            break;
          case kExtEhtCapabilities:
            r.EhtCapabilities = e;
            break;
          case kExtEhtOperation:
            r.EhtOperation = e;
            break;
          case kExtHeOperation:
            r.HeOperation = e;
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  return r;
}

tv::Result<std::vector<uint8_t>> IeReaderRead(const std::vector<uint8_t>& body) {
  return body;
}

// HT Supported MCS Set, Rx MCS bitmask of streams 1 to 4.
void ParseHtMcsMap(std::span<const uint8_t, 4> bytes, McsInfo& mcs) {
  int t = 0;
  for (uint8_t b : bytes) {
    if (b == 0xFF) {
      mcs.ss++;
      t += 8;
      continue;
    }
    if ((b & 0x0F) == 0x0F) t += 4;
    if ((b & 0xF0) == 0xF0) t += 4;
  }
  mcs.mcsIndex = static_cast<uint8_t>((t - 1) % 8);  // t = 0 gives -1, kept as 255
}

// One Supported EHT-MCS and NSS Set map: Rx/Tx maximum streams for MCS 0-9, 10-11, 12-13.
void ParseEhtMcsMap(std::span<const uint8_t, 3> bytes, McsInfo& mcs) {
  uint32_t v = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
  static constexpr uint8_t kMcsOfField[6] = {9, 9, 11, 11, 13, 13};
  for (int i = 0; i < 6; i++) {
    uint8_t n = (v >> (4 * i)) & 0x0F;
    mcs.ss = std::max(mcs.ss, n);
    if (n != 0) mcs.mcsIndex = kMcsOfField[i];
  }
}

// Supported EHT-MCS And NSS Set after the 2 MAC and 9 PHY capability bytes: the <= 80 MHz map
// (an access point never sends the 20 MHz-only map of client stations), the 160 MHz map when
// the HE PHY capabilities announce 160 MHz, the 320 MHz map when the EHT PHY capabilities
// announce 320 MHz; PPE thresholds may follow. The widest map is read.
bool ParsingEhtMcsMap(const std::vector<uint8_t>& body, bool he160, McsInfo& mcs) {
  constexpr size_t kMaps = 11;
  if (body.size() < kMaps + 3) return false;
  bool eht320 = body[2] & 0x02;
  size_t maps = 1 + (he160 ? 1 : 0) + (eht320 ? 1 : 0);
  if (body.size() < kMaps + 3 * maps) return false;
  ParseEhtMcsMap(std::span<const uint8_t, 3>(body.data() + kMaps + 3 * (maps - 1), 3), mcs);
  return true;
}

namespace {

// Rx HE-MCS map (<= 80 MHz) follows 6 bytes of MAC and 11 bytes of PHY capabilities.
constexpr size_t kHeRxMcsMap = 17;
// Rx VHT-MCS map follows the 4-byte VHT Capabilities Information.
constexpr size_t kVhtRxMcsMap = 4;
// Rx MCS bitmask of the HT Supported MCS Set.
constexpr size_t kHtRxMcs = 3;

// A 2-bit-per-stream map: every supported stream counts; values 1 and 2 set their MCS (value 0
// keeps it, its MCS being the default 7).
void CountMapStreams(uint16_t map, uint8_t mcs1, uint8_t mcs2, McsInfo& mcs) {
  for (int i = 0; i < 8; i++) {
    uint8_t field = (map >> (2 * i)) & 0x03;
    if (field == 3) continue;
    mcs.ss++;
    if (field == 1) mcs.mcsIndex = mcs1;
    if (field == 2) mcs.mcsIndex = mcs2;
  }
}

// HE PHY Channel Width Set B2: 160 MHz in the 5 and 6 GHz bands (first PHY byte, bit 3).
bool He160(const InformationElementReader& he) {
  return he.Present() && he.Body.size() > 6 && (he.Body[6] & 0x08);
}

}  // namespace

// An element too short for its map is passed over as if absent.
McsInfo getMcsInfoReader(const InformationElementReader& he, const InformationElementReader& vht,
                         const InformationElementReader& ht, const InformationElementReader& eht) {
  McsInfo mcs;
  mcs.mcsIndex = 7;
  if (eht.Present() && ParsingEhtMcsMap(eht.Body, He160(he), mcs)) return mcs;
  // HE per stream: 0 MCS 0-7, 1 MCS 0-9, 2 MCS 0-11; VHT: 0 MCS 0-7, 1 0-8, 2 0-9; 3 not
  // supported.
  if (he.Present() && he.Body.size() >= kHeRxMcsMap + 2) {
    CountMapStreams(Le16(he.Body, kHeRxMcsMap), 9, 11, mcs);
  } else if (vht.Present() && vht.Body.size() >= kVhtRxMcsMap + 2) {
    CountMapStreams(Le16(vht.Body, kVhtRxMcsMap), 8, 9, mcs);
  } else if (ht.Present() && ht.Body.size() >= kHtRxMcs + 4) {
    ParseHtMcsMap(std::span<const uint8_t, 4>(ht.Body.data() + kHtRxMcs, 4), mcs);
  }
  return mcs;
}

// Supported Channel Width Set: bits 2-3 of the first VHT Capabilities Information byte.
void parseVhtMaxChannelWidth(const std::vector<uint8_t>& body, BeaconParsedInfo& info,
                             uint16_t band) {
  if (body.size() < 4) {
    tv::discovery::logger::Logger().Debug("Wrong vht capabilities element");
    return;
  }
  int s = (body[0] >> 2) & 0x03;
  if (s == 0 && band == 2400)
    info.MaxChannelWidth = 40;
  else if (s == 0 && band == 5000)
    info.MaxChannelWidth = 80;
  else if ((s == 1 || s == 2) && band == 6000)
    info.MaxChannelWidth = 160;
}

// "Support for 320 MHz in 6 GHz": bit 1 of the first EHT PHY Capabilities byte (after 2 MAC bytes).
void parseEhtMaxChannelWidth(const std::vector<uint8_t>& body, BeaconParsedInfo& info) {
  if (body.size() < 4) {
    tv::discovery::logger::Logger().Debug("Eht capabilities are too short");
    return;
  }
  if (body[2] & 0x02) info.MaxChannelWidth = 320;
}

namespace {

constexpr uint16_t kWidthByCode[5] = {20, 40, 80, 160, 320};

}  // namespace

// The 6 GHz Operation Information: primary channel, control (width in bits 0-1), centre
// segments 0 and 1, minimum rate. Optional fields before it: VHT Operation Information
// (3 bytes, parameter bit 14) and the Max Co-Hosted BSSID Indicator (1 byte, bit 15); its
// presence is parameter bit 17.
std::optional<HeOperation6GHzInfo> HeOperation6GHz(const std::vector<uint8_t>& body) {
  if (body.size() < 6) return std::nullopt;
  uint32_t params = body[0] | body[1] << 8 | body[2] << 16;
  if (!(params & (1u << 17))) return std::nullopt;
  size_t at = 6;
  if (params & (1u << 14)) at += 3;
  if (params & (1u << 15)) at += 1;
  if (at + 3 >= body.size()) return std::nullopt;
  return HeOperation6GHzInfo{body[at], kWidthByCode[body[at + 1] & 0x03], body[at + 2],
                             body[at + 3]};
}

void ParseBeaconInfoReader(BeaconParsedInfo& info, const NetworkData& network,
                           const BeaconImportantElementsReader& e) {
  if (!e.HtOperation.Present() && !e.VhtOperation.Present() && !e.HeCapabilities.Present() &&
      !e.VhtCapabilities.Present() && !e.HtCapabilities.Present() && !e.EhtCapabilities.Present() &&
      !e.EhtOperation.Present()) {
    info.IsCorrupted = true;
    return;
  }
  info.Mcs =
      getMcsInfoReader(e.HeCapabilities, e.VhtCapabilities, e.HtCapabilities, e.EhtCapabilities);

  // BSS Load: station count (2 bytes), then channel utilization scaled to 255.
  if (e.QbssLoadElement.Body.size() > 2) {
    info.Utilization = static_cast<uint8_t>(std::lround(e.QbssLoadElement.Body[2] / 255.0 * 100));
  }

  // HT Operation: primary channel, then the secondary channel offset in bits 0-1.
  if (e.HtOperation.Body.size() > 1) {
    info.ChannelWidth = 20;
    uint8_t offset = e.HtOperation.Body[1] & 0x03;
    if (offset != 0) {
      info.ChannelWidth = 40;
      if (offset == 1)
        info.Channel40MhzAbove = true;
      else if (offset == 3)
        info.Channel40MhzAbove = false;
    }
  }

  // VHT Operation: channel width, centre segments 0 and 1.
  // A second segment makes 160 (or 80+80) MHz; widths 2 and 3 are the older way of saying so.
  if (e.VhtOperation.Body.size() > 2 && network.Band > 2400) {
    uint8_t width = e.VhtOperation.Body[0];
    if (width == 1) {
      info.ChannelWidth = 80;
      if (e.VhtOperation.Body[2] != 0) info.ChannelWidth = 160;
    } else if (width == 2 || width == 3) {
      info.ChannelWidth = 160;
    }
  }

  if (e.VhtCapabilities.Present() && network.WifiType > 4) {
    parseVhtMaxChannelWidth(e.VhtCapabilities.Body, info, network.Band);
  }

  // HE PHY Capabilities byte 0, Channel Width Set B2: 160 MHz in the 5 and 6 GHz bands.
  if (e.HeCapabilities.Body.size() > 6 && network.Band == 6000) {
    if (e.HeCapabilities.Body[6] & 0x08) info.MaxChannelWidth = 160;
  }

  if (e.HeOperation.Present() && !e.VhtOperation.Present() && !e.HtOperation.Present()) {
    if (auto op = HeOperation6GHz(e.HeOperation.Body)) {
      info.ChannelWidth = op->width;
      // Without an HT Operation element the side of the secondary channel of a 40 MHz channel
      // follows from its centre.
      if (op->width == 40) info.Channel40MhzAbove = op->primary < op->ccfs0;
    }
  }

  if (e.EhtCapabilities.Length > 14 && network.Band == 6000) {
    parseEhtMaxChannelWidth(e.EhtCapabilities.Body, info);
  }

  // EHT Operation: parameters, basic EHT-MCS set (4 bytes), then, when parameter bit 0 says so,
  // the EHT Operation Information whose control byte holds the width in bits 0-2.
  const auto& op = e.EhtOperation.Body;
  if (op.size() >= 8 && (op[0] & 0x01)) {
    uint8_t c = op[5] & 0x07;
    if (c < 5) {
      info.ChannelWidth = kWidthByCode[c];
      info.EhtCentreChannel = c >= 3 ? op[7] : op[6];
    }
  }
}

}  // namespace tv::wifiscan
