/*
 * Builds WLAN records in the system's layout, keeping each BSS entry's offsets in step with the
 * list's raw memory.
 */
#include "platform/wlan_api.h"

#include <algorithm>

namespace tivoran::platform {
namespace {

// The size of the system's fixed part of a BSS entry.
constexpr uint32_t kBssEntryFixedBytes = 360;

}  // namespace

void appendBssEntry(WlanBssList& list, WlanBssEntry entry, const std::vector<uint8_t>& elements) {
  // Taken before the memory grows. With 20 bytes of elements, a first entry starts at 0 and the
  // next at 380.
  entry.entryOffset = list.memory.size();
  entry.ieOffset = kBssEntryFixedBytes;
  entry.ieSize = static_cast<uint32_t>(elements.size());
  list.memory.resize(list.memory.size() + kBssEntryFixedBytes);
  list.memory.insert(list.memory.end(), elements.begin(), elements.end());
  list.entries.push_back(std::move(entry));
}

Dot11Ssid dot11Ssid(std::string_view bytes) {
  Dot11Ssid ssid;
  ssid.length = static_cast<uint32_t>(bytes.size());
  // For 40 bytes the length stays 40 while only 32 are copied, so readers must clamp it.
  std::copy_n(bytes.begin(), std::min(bytes.size(), ssid.bytes.size()), ssid.bytes.begin());
  return ssid;
}

}  // namespace tivoran::platform
