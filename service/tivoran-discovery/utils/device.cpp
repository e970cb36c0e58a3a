/*
 * Turns loosely written MAC addresses into a fixed 17-character form; SanitizeMac wraps the
 * allocation-free SanitizeMacInto.
 */
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::utils {

std::string SanitizeMac(std::string_view mac) {
  CanonicalMac out;
  SanitizeMacInto(mac, out);
  return std::string(out.data(), out.size());
}

void SanitizeMacInto(std::string_view mac, CanonicalMac& canon) {
  char* out = canon.data();
  size_t pos = 0;
  for (int group = 0; group < 6; ++group) {
    if (group) *out++ = ':';
    // The group runs to the next separator; past the end of the text groups are empty.
    size_t end = pos;
    while (end < mac.size() && mac[end] != ':' && mac[end] != '-') ++end;
    // After the last group `pos` lies past the end, where substr would throw. For "a:b:c" (size 5)
    // it is 6 at the fourth group, which therefore becomes "00".
    std::string_view g = pos <= mac.size() ? mac.substr(pos, end - pos) : std::string_view();
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    if (g.empty()) {
      *out++ = '0';
      *out++ = '0';
    } else if (g.size() == 1) {
      *out++ = '0';
      *out++ = upper(g[0]);
    } else {
      *out++ = upper(g[0]);
      *out++ = upper(g[1]);
    }
    pos = end + 1;
  }
}

}  // namespace tv::discovery::utils
