// Text helpers shared by the parsers: white space as Windows output uses it and splitting at
// runs of white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/strings.h"

namespace tv::interfaces::parsers::text {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The fields between runs of at least `min_run` white-space characters. `s` is trimmed.
inline std::vector<std::string_view> SplitRuns(std::string_view s, size_t min_run) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    if (!IsSpace(s[i])) {
      ++i;
      continue;
    }
    size_t run = i;
    while (run < s.size() && IsSpace(s[run])) ++run;
    if (run - i >= min_run) {
      out.push_back(s.substr(start, i - start));
      start = run;
    }
    i = run;
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace tv::interfaces::parsers::text
