// The line a second start hands to the running shell over its local socket. A line that
// reads must write back to a line that reads to the same hand-over.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/handover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace platform = tivoran::platform;
  auto h = platform::decodeHandover(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!h) return 0;
  const platform::EncodedHandover encoded = platform::encodeHandover(*h);
  if (encoded.argumentsDropped) return 0;
  std::string_view line = encoded.line;
  line.remove_suffix(1);  // the "\n"
  auto again = platform::decodeHandover(line);
  if (!again || again->args != h->args || again->cwd != h->cwd) {
    std::fprintf(stderr, "fuzz: a hand-over written back reads otherwise\n");
    std::abort();
  }
  return 0;
}
