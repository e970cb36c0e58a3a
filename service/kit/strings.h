// Small text helpers.
#pragma once

#include <string_view>
#include <vector>

namespace tv {

// The parts of `s` between the separators; empty parts stay, and an empty `s` is one empty part.
// The parts view `s`.
inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace tv
