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

}  // namespace tivoran::shell
