// Small text helpers.
#pragma once

#include <string>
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

namespace stringsdetail {
inline bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}
inline std::string Escape(std::string_view s, bool blank_as_plus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace stringsdetail

// Form escaping of one query key or value: unreserved bytes kept, blank as '+', the rest %XX.
inline std::string QueryEscape(std::string_view s) {
  return stringsdetail::Escape(s, true);
}

// Escaping of one path segment: unreserved bytes kept, the rest (blank, "/", "?", ...) %XX.
inline std::string PathSegmentEscape(std::string_view s) {
  return stringsdetail::Escape(s, false);
}

inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  return Split(s, std::string_view(&sep, 1));
}

// Outside text made safe for one log line: line breaks, tabs and other control characters
// become visible escapes (\n, \r, \t, \xHH), so no input can start a forged line.
inline std::string EscapeControl(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

}  // namespace tv
