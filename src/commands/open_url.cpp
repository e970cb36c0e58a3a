#include "commands/open_url.h"

#include <array>
#include <cstdint>

#include "text/utf8.h"

namespace tivoran::shell {

bool isAllowedUrl(std::string_view url) {
  size_t pos = 0;
  while (pos < url.size()) {
    const text::Utf8Sequence seq = text::decodeUtf8(url.substr(pos));
    if (!seq.ok || !text::isWhiteSpace(seq.codePoint)) break;
    pos += seq.length;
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

namespace {

bool wordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

}  // namespace

bool isOpenableLink(std::string_view url) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.substr(0, scheme.size()) != scheme) continue;
    std::string_view rest = url.substr(scheme.size());
    // \w+ takes at least one word character; ".+" then needs one more character that is not
    // a line break, which backtracking may take from the word run itself.
    size_t words = 0;
    while (words < rest.size() && wordByte(static_cast<unsigned char>(rest[words]))) ++words;
    if (words == 0) continue;
    if (words >= 2) return true;
    if (rest.size() > 1 && rest[1] != '\n') return true;
  }
  return false;
}

}  // namespace tivoran::shell
