#include "commands/open_url.h"

#include <array>
#include <cstdint>

namespace tivoran::shell {
namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 code point at `pos`; returns its length, 0 when malformed.
size_t decode(std::string_view s, size_t pos, char32_t& out) {
  auto b = static_cast<unsigned char>(s[pos]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) {
    auto cb = static_cast<unsigned char>(s[pos + i]);
    if ((cb >> 6) != 0x2) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

bool isAllowedUrl(std::string_view url) {
  size_t pos = 0;
  while (pos < url.size()) {
    char32_t c = 0;
    size_t len = decode(url, pos, c);
    if (len == 0 || !isWhiteSpace(c)) break;
    pos += len;
  }
  std::string copy(url.substr(pos));
  for (char& ch : copy) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 4> allowed = {"https://", "http://", "mailto:", "tel:"};
  for (std::string_view prefix : allowed) {
    if (std::string_view(copy).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace tivoran::shell
