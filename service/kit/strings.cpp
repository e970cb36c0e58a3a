#include "strings.h"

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
    run = i;
  }
  out.append(text, run, std::string_view::npos);
}

}  // namespace tv
