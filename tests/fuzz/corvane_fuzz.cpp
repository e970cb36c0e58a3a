// The answer of the maker's UDP discovery protocol: one datagram from any device on the LAN.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tivoran-discovery/discovery/corvane/corvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  (void)tv::discovery::corvane::parsePacket(answer);
  (void)tv::discovery::corvane::FirmwareVersion(answer);
  return 0;
}
