#include "tivoran-discovery/discovery/oui/oui.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "tivoran-discovery/logger/logger.h"
#include "tivoran-discovery/utils/device.h"

// The registry document, placed in the program's read-only data by oui_table.S.
extern "C" const char tv_oui_table_start[];
extern "C" const char tv_oui_table_end[];

namespace tv::discovery::oui {

namespace {

using discovery::logger::Logger;

struct Record {
  std::string mac, nameShort, name;
};

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads the document's parser events straight into records: no tree of the 40,000-odd objects
// is built. Accepts exactly what decoding into a list of records accepts: an array (or null)
// whose elements are objects (or null); members match a field name exactly, else without
// regard to case; unknown members of any type are skipped; a field holding anything but a
// text or null makes the whole document unusable.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Record> records;

  bool null() override { return Scalar(true); }
  bool boolean(bool) override { return Scalar(false); }
  bool number_integer(number_integer_t) override { return Scalar(false); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(false); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(false); }
  bool binary(binary_t&) override { return false; }

  bool string(string_t& s) override {
    if (skip_) return true;
    if (depth_ != 2) return false;
    if (field_) *field_ = std::move(s);
    field_ = nullptr;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_) return true;
    Record& r = records.back();
    field_ = k == "mac" ? &r.mac : k == "nameShort" ? &r.nameShort : k == "name" ? &r.name : nullptr;
    if (!field_) field_ = EqualFold(k, "mac") ? &r.mac : EqualFold(k, "nameShort") ? &r.nameShort
                        : EqualFold(k, "name")  ? &r.name : nullptr;
    return true;
  }
  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (depth_ == 1) {
      records.emplace_back();
      depth_ = 2;
      return true;
    }
    return StartNested();
  }
  bool end_object() override {
    if (skip_) return --skip_, true;
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t n) override {
    if (skip_) return ++skip_, true;
    if (depth_ == 0) {
      if (n != std::size_t(-1)) records.reserve(n);
      depth_ = 1;
      return true;
    }
    return StartNested();
  }
  bool end_array() override {
    if (skip_) return --skip_, true;
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Scalar(bool is_null) {
    if (skip_) return true;
    switch (depth_) {
      case 0: return is_null;  // a null document is an empty list
      case 1:
        if (is_null) records.emplace_back();
        return is_null;
      default: {
        bool ok = is_null || !field_;  // null leaves a field as it is; unknown members are ignored
        field_ = nullptr;
        return ok;
      }
    }
  }
  // An object or array as a member's value: skipped when the member is unknown.
  bool StartNested() {
    if (depth_ != 2 || field_) return false;
    skip_ = 1;
    return true;
  }

  int depth_ = 0;  // 0: outside the list, 1: in the list, 2: in a record
  int skip_ = 0;   // nesting depth inside an ignored member's value
  std::string* field_ = nullptr;
};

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

  RecordReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(document.begin(), document.end(), &reader);
  } catch (...) {
    ok = false;
  }
  Table t;
  if (!ok) {
    Logger().Error("OUI: Unable to parse json - no mac to vendor translation will be available");
    return t;
  }

  t.vendors_.reserve(reader.records.size());  // never grows past this: the maps point into it
  t.oui24_.reserve(reader.records.size());
  for (Record& r : reader.records) {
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
      case 24: t.oui24_[uint32_t(key)] = v; break;
      case 28: t.oui28_[uint32_t(key & ~uint64_t(0x0F))] = v; break;
      default: t.oui36_[key & ~uint64_t(0x0F)] = v; break;
    }
  }

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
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
  if (auto it = oui36_.find((b >> 8) & ~uint64_t(0x0F)); it != oui36_.end()) return it->second;
  if (auto it = oui28_.find(uint32_t(b >> 16) & ~uint32_t(0x0F)); it != oui28_.end()) return it->second;
  if (auto it = oui24_.find(uint32_t(b >> 24)); it != oui24_.end()) return it->second;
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

const Vendor* ResolveOui(std::string_view mac) { return Embedded().Resolve(mac); }

namespace {
// The table is built when the program starts, before anything can look up.
[[maybe_unused]] const bool kLoaded = (Embedded(), true);
}  // namespace

}  // namespace tv::discovery::oui
