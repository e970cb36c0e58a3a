#include "tivoran-discovery/discovery/oui/oui.h"

#include <chrono>

#include "tivoran-discovery/discovery/oui/registry_document.h"
#include "tivoran-discovery/logger/logger.h"
#include "tivoran-discovery/utils/device.h"

// The registry document, placed in the program's read-only data by oui_table.S.
extern "C" const char tv_oui_table_start[];
extern "C" const char tv_oui_table_end[];

namespace tv::discovery::oui {

namespace {

using discovery::logger::Logger;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes hexadecimal pairs, skipping ":" separators, into exactly `want` bytes packed
// big-endian into `key`. False for any other character, an odd digit count or another length.
bool DecodePrefix(std::string_view text, int want, uint64_t& key) {
  key = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ':') continue;
    int d = HexDigit(c);
    if (d < 0 || ++digits > want * 2) return false;
    key = key << 4 | uint64_t(d);
  }
  return digits == want * 2;
}

}  // namespace

Table Table::Parse(std::string_view document) {
  Logger().Debug("OUI: Parsing raw data into map started");
  auto started = std::chrono::steady_clock::now();

  std::vector<RegistryRecord> records;
  Table t;
  if (!ReadRegistryDocument(document, records)) {
    Logger().Error("OUI: Unable to parse json - no mac to vendor translation will be available");
    return t;
  }

  t.vendors_.reserve(records.size());  // never grows past this: the maps point into it
  for (RegistryRecord& r : records) {
    std::string mac = std::move(r.mac);
    for (char& c : mac)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::string_view prefix = mac, mask;
    size_t slash = mac.find('/');
    if (slash != std::string::npos) {
      prefix = std::string_view(mac).substr(0, slash);
      mask = std::string_view(mac).substr(slash + 1);
    }
    int bits = slash == std::string::npos ? 24 : mask == "28" ? 28 : mask == "36" ? 36 : 0;
    if (bits == 0) {
      Logger().Warnf("UOI: MAC %s is malformed or has unsupported mask", mac);
      continue;
    }
    uint64_t key;
    if (!DecodePrefix(prefix, bits == 24 ? 3 : bits == 28 ? 4 : 5, key)) {
      Logger().Errorf("OUI: Malformed MAC with mask %d: %s", bits, mac);
      continue;
    }
    const Vendor* v = &t.vendors_.emplace_back(Vendor{std::move(r.nameShort), std::move(r.name)});
    switch (bits) {
      case 24:
        t.oui24_.Put(key, v);
        break;
      case 28:
        t.oui28_.Put(key & ~uint64_t(0x0F), v);
        t.subdivided_.Put(key >> 8, true);
        break;
      default:
        t.oui36_.Put(key & ~uint64_t(0x0F), v);
        t.subdivided_.Put(key >> 16, true);
        break;
    }
  }

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started);
  Logger().Debugf("OUI: Parsing raw data into map finished in %dms", int64_t(ms.count()));
  return t;
}

const Vendor* Table::Resolve(std::string_view mac) const {
  utils::CanonicalMac canon;
  utils::SanitizeMacInto(mac, canon);
  uint64_t b = 0;
  for (size_t i = 0; i < canon.size(); i += 3) {
    int hi = HexDigit(canon[i]), lo = HexDigit(canon[i + 1]);
    if (hi < 0 || lo < 0) {
      Logger().Tracef("OUI: Resolve failed for malformed mac: %s", mac);
      return nullptr;
    }
    b = b << 8 | uint64_t(hi << 4 | lo);
  }
  // b holds the six bytes, first byte highest.
  if (subdivided_.Get(b >> 24)) {
    if (const Vendor* v = oui36_.Get((b >> 8) & ~uint64_t(0x0F))) return v;
    if (const Vendor* v = oui28_.Get((b >> 16) & ~uint64_t(0x0F))) return v;
  }
  if (const Vendor* v = oui24_.Get(b >> 24)) return v;
  Logger().Tracef("OUI: No vendor found for MAC %s", mac);
  return nullptr;
}

std::string_view EmbeddedDocument() {
  return std::string_view(tv_oui_table_start, size_t(tv_oui_table_end - tv_oui_table_start));
}

const Table& Embedded() {
  static const Table table = Table::Parse(EmbeddedDocument());
  return table;
}

const Vendor* ResolveOui(std::string_view mac) {
  return Embedded().Resolve(mac);
}

namespace {
// The table is built when the program starts, before anything can look up.
[[maybe_unused]] const bool kLoaded = (Embedded(), true);
}  // namespace

}  // namespace tv::discovery::oui
