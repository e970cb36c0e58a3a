// The embedded page table: every file of the built pages, Brotli-compressed, looked up by
// its exact path key ("/index.html", "/assets/<name>").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tivoran::pages {

struct PageEntry {
  std::string_view key;
  uint32_t offset;   // of the Brotli stream in the blob
  uint32_t size;     // compressed size
  uint32_t rawSize;  // size of the file
};

struct PageTable {
  std::span<const PageEntry> entries;  // sorted by key, byte order
  const unsigned char* blob = nullptr;
  // "'sha256-<base64>'" of every script, ordered by path without regard to case.
  std::span<const std::string_view> scriptHashes;
  // The policy written into index.html, script directive included.
  std::string_view contentSecurityPolicy;
};

// The table compiled into this executable.
const PageTable& embeddedPages();

// Exact-key lookup without allocation; nullptr when absent.
const PageEntry* findPage(const PageTable& table, std::string_view key);

// Expands one entry; false when the stream is damaged or its size is not rawSize.
bool expandPage(const PageTable& table, const PageEntry& entry, std::string& out);

// Media type by the key's extension.
std::string_view mediaTypeFor(std::string_view key);

}  // namespace tivoran::pages
