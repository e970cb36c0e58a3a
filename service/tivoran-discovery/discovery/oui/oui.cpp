#include "tivoran-discovery/discovery/oui/oui.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "kit/strings.h"
#include "tivoran-discovery/discovery/oui/registry_document.h"
#include "tivoran-discovery/logger/logger.h"
#include "tivoran-discovery/utils/device.h"

// The registry document, placed in the program's read-only data by oui_table.S.
extern "C" const char tv_oui_table_start[];
extern "C" const char tv_oui_table_end[];

namespace tv::discovery::oui {

namespace {

using discovery::logger::Logger;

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

Table Table::Parse(std::string_view document, bool document_outlives) {
  Logger().Debug("OUI: Parsing raw data into map started");
  auto started = std::chrono::steady_clock::now();

  Table t;
  if (document_outlives && document.size() < kInText) t.document_ = document;
  std::vector<uint64_t>* lists[] = {&t.oui24_, &t.oui28_, &t.oui36_};
  // A name's place: in the document when it stands there verbatim, else copied into text_.
  auto place_of = [&](std::string_view name, std::string_view in_document) -> uint32_t {
    if (!t.document_.empty() && !in_document.empty())
      return uint32_t(in_document.data() - t.document_.data());
    uint32_t at = uint32_t(t.text_.size()) | kInText;
    t.text_.append(name);
    return at;
  };
  // Each distinct pair of names once, found again through an open-addressing table of indexes
  // into names_ (kFree: an empty slot), grown to stay at most half full.
  constexpr uint32_t kFree = UINT32_MAX;
  std::vector<uint32_t> slots(size_t(1) << 12, kFree);
  auto hash_of = [](std::string_view s, std::string_view n) {
    return std::hash<std::string_view>()(s) * 0x9E3779B97F4A7C15ull ^
           std::hash<std::string_view>()(n);
  };
  auto place = [&](uint32_t index, size_t h) {
    size_t mask = slots.size() - 1;
    size_t i = h & mask;
    while (slots[i] != kFree) i = (i + 1) & mask;
    slots[i] = index;
  };
  std::vector<size_t> hashes;  // of each names_ entry, to grow the table
  auto names_of = [&](const RegistryRecord& r) -> uint32_t {
    // Names past 64 KiB are cut: no registered maker has one of more than some 100 bytes.
    std::string_view s = std::string_view(r.nameShort).substr(0, UINT16_MAX);
    std::string_view n = std::string_view(r.name).substr(0, UINT16_MAX);
    const size_t h = hash_of(s, n);
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask; slots[i] != kFree; i = (i + 1) & mask) {
      const Names& c = t.names_[slots[i]];
      if (hashes[slots[i]] == h && t.Text(c.short_at, c.short_len) == s &&
          t.Text(c.name_at, c.name_len) == n)
        return slots[i];
    }
    uint32_t index = uint32_t(t.names_.size());
    uint32_t short_at = place_of(s, s.size() == r.nameShort.size() ? r.nameShortInDocument : "");
    uint32_t name_at = place_of(n, n.size() == r.name.size() ? r.nameInDocument : "");
    t.names_.push_back({short_at, name_at, uint16_t(s.size()), uint16_t(n.size())});
    hashes.push_back(h);
    if (hashes.size() * 2 > slots.size()) {
      slots.assign(slots.size() * 2, kFree);
      for (uint32_t k = 0; k < hashes.size(); ++k) place(k, hashes[k]);
    } else {
      place(index, h);
    }
    return index;
  };

  bool ok = ReadRegistryDocument(document, [&](RegistryRecord& r) {
    std::string& mac = r.mac;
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
      return;
    }
    uint64_t key;
    if (!DecodePrefix(prefix, bits == 24 ? 3 : bits == 28 ? 4 : 5, key)) {
      Logger().Errorf("OUI: Malformed MAC with mask %d: %s", bits, mac);
      return;
    }
    if (bits != 24) key &= ~uint64_t(0x0F);
    if (t.names_.size() >= (size_t(1) << kNamesBits)) return;  // past any registry's size
    const int list = bits == 24 ? 0 : bits == 28 ? 1 : 2;
    lists[list]->push_back(key << kNamesBits | names_of(r));
  });
  if (!ok) {
    Logger().Error("OUI: Unable to parse json - no mac to vendor translation will be available");
    return Table();
  }
  // Sorted by prefix; of the records of one block the last one stays.
  auto by_prefix = [](uint64_t a, uint64_t b) { return a >> kNamesBits < b >> kNamesBits; };
  for (std::vector<uint64_t>* list : lists) {
    // The registry lists its blocks in order already, as a rule.
    if (!std::is_sorted(list->begin(), list->end(), by_prefix))
      std::stable_sort(list->begin(), list->end(), by_prefix);
    size_t kept = 0;
    for (size_t i = 0; i < list->size(); ++i) {
      if (i + 1 < list->size() && (*list)[i + 1] >> kNamesBits == (*list)[i] >> kNamesBits)
        continue;
      (*list)[kept++] = (*list)[i];
    }
    list->resize(kept);
    list->shrink_to_fit();
  }
  // The few 24-bit prefixes that hold smaller blocks: most lookups need one search, not three.
  for (const std::vector<uint64_t>* list : {&t.oui28_, &t.oui36_}) {
    const int below = list == &t.oui28_ ? 8 : 16;
    for (uint64_t block : *list) t.subdivided_.push_back(uint32_t(block >> (kNamesBits + below)));
  }
  std::sort(t.subdivided_.begin(), t.subdivided_.end());
  t.subdivided_.erase(std::unique(t.subdivided_.begin(), t.subdivided_.end()), t.subdivided_.end());
  t.subdivided_.shrink_to_fit();
  t.text_.shrink_to_fit();
  t.names_.shrink_to_fit();

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started);
  Logger().Debugf("OUI: Parsing raw data into map finished in %dms", int64_t(ms.count()));
  return t;
}

std::string_view Table::Text(uint32_t at, uint16_t len) const {
  if (at & kInText) return std::string_view(text_).substr(at & ~kInText, len);
  return document_.substr(at, len);
}

std::optional<Vendor> Table::Find(const std::vector<uint64_t>& blocks, uint64_t prefix) const {
  auto it = std::lower_bound(blocks.begin(), blocks.end(), prefix << kNamesBits);
  if (it == blocks.end() || *it >> kNamesBits != prefix) return std::nullopt;
  const Names& n = names_[*it & ((uint64_t(1) << kNamesBits) - 1)];
  return Vendor{Text(n.short_at, n.short_len), Text(n.name_at, n.name_len)};
}

std::optional<Vendor> Table::Resolve(std::string_view mac) const {
  utils::CanonicalMac canon;
  utils::SanitizeMacInto(mac, canon);
  uint64_t b = 0;
  for (size_t i = 0; i < canon.size(); i += 3) {
    int hi = HexDigit(canon[i]), lo = HexDigit(canon[i + 1]);
    if (hi < 0 || lo < 0) {
      Logger().Tracef("OUI: Resolve failed for malformed mac: %s", mac);
      return std::nullopt;
    }
    b = b << 8 | uint64_t(hi << 4 | lo);
  }
  // b holds the six bytes, first byte highest.
  if (std::binary_search(subdivided_.begin(), subdivided_.end(), uint32_t(b >> 24))) {
    if (auto v = Find(oui36_, (b >> 8) & ~uint64_t(0x0F))) return v;
    if (auto v = Find(oui28_, (b >> 16) & ~uint64_t(0x0F))) return v;
  }
  if (auto v = Find(oui24_, b >> 24)) return v;
  Logger().Tracef("OUI: No vendor found for MAC %s", mac);
  return std::nullopt;
}

std::string_view EmbeddedDocument() {
  return std::string_view(tv_oui_table_start, size_t(tv_oui_table_end - tv_oui_table_start));
}

namespace {

// Gives the pages wholly inside `text` back to the system. The text is part of the program
// file: should anything read it again, its pages come back from there.
void Release(std::string_view text) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t from = (uintptr_t(text.data()) + page - 1) & ~(page - 1);
  uintptr_t to = (uintptr_t(text.data()) + text.size()) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

const Table& Embedded() {
  static const Table table = [] {
    Table t = Table::Parse(EmbeddedDocument(), /*document_outlives=*/true);
    Release(EmbeddedDocument());
    // The parse's scratch was the largest allocation of the start: give it back too.
    malloc_trim(0);
    return t;
  }();
  return table;
}

std::optional<Vendor> ResolveOui(std::string_view mac) {
  return Embedded().Resolve(mac);
}

namespace {
// The table is built when the program starts, before anything can look up.
[[maybe_unused]] const bool kLoaded = (Embedded(), true);
}  // namespace

}  // namespace tv::discovery::oui
