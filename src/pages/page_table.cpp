/*
 * Finds a page by binary search, expands its Brotli stream into a string and names its media type
 * from the key. A caller takes the entry from findPage and hands it to expandPage with the same
 * table, because the entry's offset counts from that table's blob.
 */
#include "pages/page_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tivoran::pages {

const PageEntry* findPage(const PageTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const PageEntry& e, std::string_view k) { return e.key < k; });
  // For an absent key lower_bound stops at the next larger one: "/b" would land on "/index.html".
  // Only equality makes it a hit.
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

bool expandPage(const PageTable& table, const PageEntry& entry, std::string& out) {
  out.resize(entry.rawSize);
  // Goes in as the room in `out` and comes back as the bytes written, so a stream shorter than
  // rawSize is noticed too.
  size_t decoded = entry.rawSize;
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.size, table.blob + entry.offset, &decoded, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.rawSize) {
    out.clear();
    return false;
  }
  return true;
}

std::string_view mediaTypeFor(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".eot", "application/vnd.ms-fontobject"},
  }};
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/noext" has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = key.substr(dot);
    for (const auto& [suffix, type] : types) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tivoran::pages
