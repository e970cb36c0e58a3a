// Maker names from the first bits of a MAC address, from a copy of the IEEE MA-L, MA-M and
// MA-S registries embedded in the program. The table is parsed once when the program starts
// and is read-only afterwards, so lookups from any number of tasks need no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tivoran-discovery/discovery/oui/prefix_map.h"

namespace tv::discovery::oui {

// One registered block's maker. Lives as long as its table (the embedded table: for ever).
struct Vendor {
  std::string NameShort;
  std::string Name;
};

// Prefix maps of one registry document: 24-, 28- and 36-bit blocks, keyed by their prefix bits.
class Table {
 public:
  Table() = default;
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Parses a JSON array of {"mac", "nameShort", "name"} records ("00:1B:C5", "74:1A:E0:90/28",
  // "70:B3:D5:F2:F0/36"). Malformed records are logged and skipped; a document that is not such
  // an array is logged and gives an empty table.
  static Table Parse(std::string_view document);

  // The vendor of the smallest registered block holding the MAC (36, then 28, then 24 bits),
  // or nullptr. Takes any form SanitizeMac accepts.
  const Vendor* Resolve(std::string_view mac) const;

  size_t Blocks24() const { return oui24_.size(); }
  size_t Blocks28() const { return oui28_.size(); }
  size_t Blocks36() const { return oui36_.size(); }

 private:
  // Filled once with its final size reserved: the maps point into it. Moving a table keeps the
  // storage (and so the pointers); copying would not, hence no copies.
  std::vector<Vendor> vendors_;
  PrefixMap<const Vendor*> oui24_;  // 3 bytes
  PrefixMap<const Vendor*> oui28_;  // 4 bytes, low four bits of the last cleared
  PrefixMap<const Vendor*> oui36_;  // 5 bytes, low four bits of the last cleared
  // The few 24-bit prefixes that hold 28- or 36-bit blocks. Small enough to stay in cache, it
  // spares most lookups the two probes of the larger maps that could not hit.
  PrefixMap<bool> subdivided_;
};

// The registry document built into the program.
std::string_view EmbeddedDocument();

// The table of the embedded document, parsed when the program starts.
const Table& Embedded();

// Embedded().Resolve(mac).
const Vendor* ResolveOui(std::string_view mac);

}  // namespace tv::discovery::oui
