#include "daemon/wayspan/netaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "kit/format.h"

namespace tv::wayspan {

Result<Addr> ParseAddr(std::string_view text) {
  Error bad = Errorf("ParseAddr(%q): unable to parse IP", std::string(text));
  Addr a;
  std::string host(text);
  if (size_t pct = host.find('%'); pct != std::string::npos) {
    a.zone = host.substr(pct + 1);
    host.resize(pct);
    bool ok = !a.zone.empty() && host.find(':') != std::string::npos &&
              std::all_of(a.zone.begin(), a.zone.end(), [](unsigned char c) {
                return std::isalnum(c) || c == '.' || c == '_' || c == '-';
              });
    if (!ok) return bad;
  }
  if (host.find(':') == std::string::npos) {
    // glibc's parser takes exactly four decimal fields and refuses leading zeros.
    if (inet_pton(AF_INET, host.c_str(), a.bytes.data()) != 1) return bad;
    a.is4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, host.c_str(), a.bytes.data()) != 1) return bad;
  return a;
}

std::string Addr::String() const {
  if (is4) return Sprintf("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  std::string out;
  bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return !b; }) &&
                g[5] == 0xffff;
  if (mapped) {
    out = Sprintf("::ffff:%d.%d.%d.%d", bytes[12], bytes[13], bytes[14], bytes[15]);
  } else {
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
      if (g[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && g[j] == 0) ++j;
      if (j - i > best_len) best = i, best_len = j - i;
      i = j;
    }
    if (best_len < 2) best = -1;
    for (int i = 0; i < 8; ++i) {
      if (i == best) {
        out += "::";
        i += best_len - 1;
        continue;
      }
      if (!out.empty() && out.back() != ':') out += ':';
      out += Sprintf("%x", g[i]);
    }
  }
  if (!zone.empty()) out += "%" + zone;
  return out;
}

}  // namespace tv::wayspan
