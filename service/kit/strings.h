// Small text helpers.
#pragma once

#include <cstddef>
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

// `s` without the characters of `blanks` at either end. The result views `s`.
inline std::string_view Trim(std::string_view s, std::string_view blanks = " \t\r\n\v\f") {
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// `s` trimmed of `blanks`, each run of them inside it as one blank.
inline std::string CollapseBlanks(std::string_view s, std::string_view blanks = " \t\r\n") {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (blanks.find(c) != std::string_view::npos) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The service's one UTF-8 decoder: the length of the well-formed UTF-8 sequence at s[i] (1 for
// ASCII, up to 4), or 0 when none starts there: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short.
size_t Utf8SequenceAt(std::string_view s, size_t i);
// True when all of `s` is well-formed UTF-8.
bool ValidUtf8(std::string_view s);

// The two-character escape that both JSON and Go's quoting write for a quote, a backslash, a
// line feed, a carriage return and a tab inside a quoted text; empty for any other byte.
std::string_view ShortEscape(unsigned char c);

// Appends `text` with its control characters escaped (line feed as \n, carriage return as \r,
// other C0 controls and DEL as \xHH, C1 controls as \u00HH; the tab stays), so that text from
// outside can neither end a log line early nor forge the next one.
void AppendEscaped(std::string& out, std::string_view text);

// The value of one hexadecimal digit (either case); -1 for any other character.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string HexEncode(std::string_view bytes);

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

// `s` when it has at most `max` bytes; else its first bytes up to `max`, cut before a UTF-8
// sequence rather than inside it, then "... (<n> bytes)" with the whole length. For text from
// outside (an answer's body) that goes into an error, a log line or an answer.
inline std::string Shorten(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "... (" + std::to_string(s.size()) + " bytes)";
}

}  // namespace tv
