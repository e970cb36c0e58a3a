// Text helpers shared by the parsers: Go's TrimSpace and Fields, and splitting at a separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::interfaces::parsers::text {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The parts between each occurrence of `sep` (empty parts kept).
inline std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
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
