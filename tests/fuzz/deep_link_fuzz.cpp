// The deep-link normaliser and the reading of a second start's arguments: the link comes from
// whatever page or program opened a "tivoran-desktop-dl:" address. A link that normalises must
// normalise to itself again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace shell = tivoran::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto once = shell::normaliseUrl(text)) {
    auto twice = shell::normaliseUrl(*once);
    if (!twice || *twice != *once) {
      std::fprintf(stderr, "fuzz: a normalised link normalises to something else\n");
      std::abort();
    }
  }
  // The same bytes as a second start's argument list, split at NUL bytes.
  std::vector<std::string> args{"/usr/bin/tivoran-desktop"};
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  (void)shell::deepLinkFromArguments(args, "tivoran-desktop-dl");
  (void)shell::debugList(args);
  return 0;
}
