/*
 * Works on text byte by byte, each byte taken as unsigned so that values from 0x80 up compare and
 * shift correctly. The UTF-8 check walks a text by the sequence lengths the decoder returns and
 * stops at the first 0. The log escaping steps in the same way by the length of each control
 * character, copying the text between them unchanged.
 */
#include "strings.h"

#include <cstdint>

namespace tv {
namespace {

// C0 controls but the tab, DEL, and the C1 controls in their UTF-8 form (C2 80 to C2 9F).
size_t ControlLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if ((c < 0x20 && c != '\t') || c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
      static_cast<unsigned char>(s[i + 1]) >= 0x80)
    return 2;
  return 0;
}

}  // namespace

size_t Utf8SequenceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  // Leads C0 and C1 are left out because they could only begin overlong two-byte forms, so the
  // range check below needs no case for length 2.
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, cp = c & 0x07;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The value shows what the lead byte cannot: E0 9F BF decodes to 0x7FF, which fits in two bytes,
  // so it is refused as overlong.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = Utf8SequenceAt(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = ControlLength(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(text, run, i - run);
    unsigned char c = static_cast<unsigned char>(text[i + n - 1]);
    if (n == 1 && c == '\n') {
      out += "\\n";
    } else if (n == 1 && c == '\r') {
      out += "\\r";
    } else {
      out += n == 1 ? "\\x" : "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    i += n;
    // The next plain stretch begins after the escaped character; the append after the loop writes
    // the final one.
    run = i;
  }
  out.append(text, run, std::string_view::npos);
}

}  // namespace tv
