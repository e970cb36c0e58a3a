// Reading the vendor table's registry document: a JSON array of {"mac", "nameShort", "name"}
// records. A reader of its own rather than a general JSON tree: the document has some 40,000
// records and is read while the program starts, so it goes straight from text to records.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::discovery::oui {

struct RegistryRecord {
  std::string mac;
  std::string nameShort;
  std::string name;
  // Where nameShort and name stand in the document when reading them changed nothing (no
  // escape, no invalid UTF-8); empty otherwise. Set by the callback form only.
  std::string_view nameShortInDocument;
  std::string_view nameInDocument;

  bool operator==(const RegistryRecord& o) const {
    return mac == o.mac && nameShort == o.nameShort && name == o.name;
  }
};

// Reads the document the way decoding JSON into a list of records does: the whole text must be
// one JSON value; an array (or null: no records) of objects (or null: an empty record); members
// match a field name exactly, else without regard to letter case; a later member replaces an
// earlier one; unknown members may hold any JSON value; a field holding anything but a text or
// null, or any fault of JSON syntax, fails the whole document. Texts are decoded (escapes,
// surrogate pairs); invalid UTF-8 and lone surrogates become U+FFFD.
bool ReadRegistryDocument(std::string_view document, std::vector<RegistryRecord>& records);
// The same reading with each record handed to `each` as it is read (the record is reused for
// the next one), so no list of every record is ever held. When the document fails, `each`
// may have seen its records up to the fault.
bool ReadRegistryDocument(std::string_view document,
                          const std::function<void(RegistryRecord&)>& each);

}  // namespace tv::discovery::oui
