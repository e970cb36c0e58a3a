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
  // The zone is cut off first because inet_pton takes none: "fe80::1%eth0" gives host "fe80::1"
  // and zone "eth0". An empty zone, or one on an IPv4 address, is refused.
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

namespace {

// The IPv4 address inside an IPv4-mapped IPv6 address, else the address itself.
Addr Unmapped(const Addr& a) {
  bool mapped = !a.is4 &&
                std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](uint8_t b) { return !b; }) &&
                a.bytes[10] == 0xff && a.bytes[11] == 0xff;
  if (!mapped) return a;
  // The result carries no zone, and bytes 12 to 15 move to the front, where IPv4 is kept.
  Addr v4;
  v4.is4 = true;
  std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
  return v4;
}

}  // namespace

bool IsSpecialAddr(const Addr& address) {
  Addr a = Unmapped(address);
  const auto& b = a.bytes;
  if (a.is4)
    return (b[0] == 169 && b[1] == 254) || (b[0] >= 224 && b[0] <= 239) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  bool zero = std::all_of(b.begin(), b.end(), [](uint8_t x) { return !x; });
  // The mask keeps the top two bits of the second byte, so fe80 through febf count as link-local.
  return zero || b[0] == 0xff || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

bool Prefix::Overlaps(const Prefix& other) const {
  Addr a = Unmapped(addr), b = Unmapped(other.addr);
  if (a.is4 != b.is4) return false;
  int aBits = a.is4 == addr.is4 ? bits : std::max(0, bits - 96);
  int bBits = b.is4 == other.addr.is4 ? other.bits : std::max(0, other.bits - 96);
  // Two networks overlap exactly when they agree on the shorter of their two prefixes.
  int common = std::min(aBits, bBits);
  for (int i = 0; i < common; ++i) {
    // Bits count from the most significant one: i = 10 is byte 1, shifted by 5.
    int byte = i / 8, bit = 7 - i % 8;
    if (((a.bytes[byte] >> bit) & 1) != ((b.bytes[byte] >> bit) & 1)) return false;
  }
  return true;
}

Result<Prefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  auto addr = ParseAddr(text.substr(0, slash));
  if (!addr) return addr.error();
  Prefix p{*addr, addr->BitLen()};
  if (slash == std::string_view::npos) return p;
  std::string_view len = text.substr(slash + 1);
  int bits = 0;
  // Three digits at most keep stoi from overflowing; the range check then refuses 33 for IPv4 and
  // 129 for IPv6.
  bool ok = !len.empty() && len.size() <= 3 &&
            std::all_of(len.begin(), len.end(), [](unsigned char c) { return std::isdigit(c); });
  if (ok) bits = std::stoi(std::string(len));
  if (!ok || bits > addr->BitLen())
    return Errorf("ParsePrefix(%q): bad prefix length", std::string(text));
  p.bits = bits;
  return p;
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
      // Strictly longer, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
      // 2001:db8::1:0:0:1.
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
