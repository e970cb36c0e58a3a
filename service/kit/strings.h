// Small text helpers.
#pragma once

#include <string_view>
#include <vector>

namespace tv {

// The parts of `s` between the separators (a separator of one or more characters); empty parts
// stay, and an empty `s` is one empty part. The parts view `s`.
inline std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  if (sep.empty()) return {s};
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  return Split(s, std::string_view(&sep, 1));
}

}  // namespace tv
