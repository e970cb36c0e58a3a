// Builds information-element lists for tests, the benchmark and the fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "daemon/wifi-scan/elements.h"

namespace tv::wifiscan::testing {

class ElementList {
 public:
  ElementList& Add(uint8_t id, std::vector<uint8_t> body) {
    bytes_.push_back(id);
    bytes_.push_back(static_cast<uint8_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  ElementList& AddExt(uint8_t ext, std::vector<uint8_t> body) {
    body.insert(body.begin(), ext);
    return Add(kIdExtension, std::move(body));
  }
  ElementList& Append(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ElementList& Raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// HT Capabilities body (26 bytes) with the given Rx MCS bitmask of streams 1-4.
inline std::vector<uint8_t> HtCaps(uint8_t s1, uint8_t s2, uint8_t s3, uint8_t s4,
                                   uint16_t info = 0x01EF) {
  std::vector<uint8_t> b(26, 0);
  b[0] = info & 0xFF;
  b[1] = info >> 8;
  b[3] = s1;
  b[4] = s2;
  b[5] = s3;
  b[6] = s4;
  return b;
}

// HT Operation body (22 bytes).
inline std::vector<uint8_t> HtOp(uint8_t primary, uint8_t secondaryOffset) {
  std::vector<uint8_t> b(22, 0);
  b[0] = primary;
  b[1] = static_cast<uint8_t>(secondaryOffset | (secondaryOffset ? 0x04 : 0));
  return b;
}

// VHT Capabilities body (12 bytes): width set in bits 2-3, Rx and Tx maps.
inline std::vector<uint8_t> VhtCaps(uint8_t widthSet, uint16_t rxMap, uint16_t txMap = 0xFFFE) {
  std::vector<uint8_t> b(12, 0);
  b[0] = static_cast<uint8_t>(0x02 | widthSet << 2);
  b[4] = rxMap & 0xFF;
  b[5] = rxMap >> 8;
  b[8] = txMap & 0xFF;
  b[9] = txMap >> 8;
  return b;
}

// VHT Operation body (5 bytes).
inline std::vector<uint8_t> VhtOp(uint8_t width, uint8_t ccfs0, uint8_t ccfs1) {
  return {width, ccfs0, ccfs1, 0xFC, 0xFF};
}

// HE Capabilities body without the extension octet (21 bytes, or 25 with 160 MHz maps).
inline std::vector<uint8_t> HeCaps(uint8_t phyWidthSet, uint16_t rxMap, uint16_t txMap = 0xFFFE) {
  bool has160 = phyWidthSet & 0x04;
  std::vector<uint8_t> b(has160 ? 25 : 21, 0);
  b[6] = static_cast<uint8_t>(phyWidthSet << 1);
  b[17] = rxMap & 0xFF;
  b[18] = rxMap >> 8;
  b[19] = txMap & 0xFF;
  b[20] = txMap >> 8;
  if (has160) {
    b[21] = rxMap & 0xFF;
    b[22] = rxMap >> 8;
    b[23] = txMap & 0xFF;
    b[24] = txMap >> 8;
  }
  return b;
}

// HE Operation body without the extension octet; with a 6 GHz Operation Information when
// `primary6` is not 0.
inline std::vector<uint8_t> HeOp(uint8_t primary6 = 0, uint8_t widthCode = 0, uint8_t ccfs0 = 0,
                                 uint8_t ccfs1 = 0) {
  std::vector<uint8_t> b = {0x04, 0x00, 0x00, 0x01, 0xFC, 0xFF};
  if (primary6) {
    b[2] = 0x02;
    b.insert(b.end(), {primary6, widthCode, ccfs0, ccfs1, 0x00});
  }
  return b;
}

// EHT Capabilities body without the extension octet: MAC (2), PHY (9), then `maps` 3-byte maps
// and, when given, PPE thresholds (their presence bit is set).
inline std::vector<uint8_t> EhtCaps(bool support320, std::vector<std::vector<uint8_t>> maps,
                                    std::vector<uint8_t> ppe = {}) {
  std::vector<uint8_t> b(11, 0);
  if (support320) b[2] = 0x02;
  if (!ppe.empty()) b[7] = 0x08;  // PHY B43: PPE Thresholds Present
  for (auto& m : maps) b.insert(b.end(), m.begin(), m.end());
  b.insert(b.end(), ppe.begin(), ppe.end());
  return b;
}

// EHT Operation body without the extension octet, with the operation information. For 160 and
// 320 MHz segment 0 is the centre of the primary half and segment 1 the whole channel's.
inline std::vector<uint8_t> EhtOp(uint8_t widthCode, uint8_t ccfs0, uint8_t ccfs1) {
  return {0x01, 0x22, 0x22, 0x22, 0x22, widthCode, ccfs0, ccfs1};
}

inline std::vector<uint8_t> BssLoad(uint16_t stations, uint8_t utilization) {
  return {static_cast<uint8_t>(stations & 0xFF), static_cast<uint8_t>(stations >> 8), utilization,
          0, 0};
}

}  // namespace tv::wifiscan::testing
