// The shell's reading of "window_stats.json", a file any process of the user can write: it
// gives a geometry within the bounds or the line printed before the defaults, and never
// throws past itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "shell/window_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace shell = tivoran::shell;
  auto read = shell::readWindowStats(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto* g = std::get_if<shell::StoredGeometry>(&read)) {
    if (g->width < 100 || g->width > 10000 || g->height < 100 || g->height > 10000 ||
        g->x < -4999 || g->y < -4999) {
      std::fprintf(stderr, "fuzz: a geometry out of bounds was accepted\n");
      std::abort();
    }
  }
  return 0;
}
