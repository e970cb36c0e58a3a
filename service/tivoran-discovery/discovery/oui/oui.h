// Maker names from the first bits of a MAC address, from a copy of the IEEE MA-L, MA-M and
// MA-S registries embedded in the program. The table is parsed once when the program starts
// and is read-only afterwards, so lookups from any number of tasks need no lock.
//
// It is kept compact, for it lives as long as the service: each distinct pair of names once in
// one text, and per block only its prefix and the number of its names, in three sorted lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::discovery::oui {

// One registered block's maker: views into its table (the embedded table: for ever).
struct Vendor {
  std::string_view NameShort;
  std::string_view Name;
};

// The blocks of one registry document: 24-, 28- and 36-bit blocks, by their prefix bits.
class Table {
 public:
  Table() = default;
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Parses a JSON array of {"mac", "nameShort", "name"} records ("00:1B:C5", "74:1A:E0:90/28",
  // "70:B3:D5:F2:F0/36"). Malformed records are logged and skipped; a document that is not such
  // an array is logged and gives an empty table. A later record of a block replaces an earlier.
  // With `document_outlives`, the document stays readable as long as the table and names
  // that stand in it verbatim are not copied: the table points into it.
  static Table Parse(std::string_view document, bool document_outlives = false);

  // The vendor of the smallest registered block holding the MAC (36, then 28, then 24 bits),
  // or nothing. Takes any form SanitizeMac accepts.
  std::optional<Vendor> Resolve(std::string_view mac) const;

  size_t Blocks24() const { return oui24_.size(); }
  size_t Blocks28() const { return oui28_.size(); }
  size_t Blocks36() const { return oui36_.size(); }

 private:
  // A block is one number: its prefix bits (up to 40) above, the index of its names below.
  static constexpr int kNamesBits = 24;
  // A name is in the document, or in text_ when its offset has kInText set.
  static constexpr uint32_t kInText = uint32_t(1) << 31;
  struct Names {
    uint32_t short_at;
    uint32_t name_at;
    uint16_t short_len;
    uint16_t name_len;
  };
  std::string_view Text(uint32_t at, uint16_t len) const;
  std::optional<Vendor> Find(const std::vector<uint64_t>& blocks, uint64_t prefix) const;

  std::string_view document_;  // when it outlives the table
  std::string text_;           // names that are not in document_
  std::vector<Names> names_;
  std::vector<uint64_t> oui24_;       // 3 bytes
  std::vector<uint64_t> oui28_;       // 4 bytes, low four bits of the last cleared
  std::vector<uint64_t> oui36_;       // 5 bytes, low four bits of the last cleared
  std::vector<uint32_t> subdivided_;  // 24-bit prefixes holding 28- or 36-bit blocks, sorted
};

// The registry document built into the program.
std::string_view EmbeddedDocument();

// The table of the embedded document, parsed when the program starts; the document's text is
// then released (its pages come back from the program file if anything reads it again).
const Table& Embedded();

// Embedded().Resolve(mac).
std::optional<Vendor> ResolveOui(std::string_view mac);

}  // namespace tv::discovery::oui
