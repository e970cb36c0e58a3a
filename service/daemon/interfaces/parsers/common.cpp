/*
 * Holds two separate groups of helpers. The first turns the text of Windows commands into usable
 * form: label and value lines become a map, and Windows-1252 bytes become UTF-8. The second lists
 * this machine's own interfaces in two steps: the system's entries are read into plain records,
 * and those records are filtered and shaped into Interface values. The second step makes no system
 * calls, so it can be run on made-up records.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/interfaces/parsers/text.h"
#include "daemon/util/util.h"
#include "kit/format.h"
#include "kit/strings.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::interfaces::parsers {

// Groups values by label; a repeated label collects its values in line order. A line without a
// label goes under the label of the line directly before it, or under the empty key if that line
// had none. key_transform may be null.
std::map<std::string, std::vector<std::string>> parseValuesToMap(
    const std::vector<std::string>& lines, char separator,
    std::string (*key_transform)(std::string)) {
  std::map<std::string, std::vector<std::string>> out;
  std::string last_key;
  const std::string sep(1, separator);
  for (const std::string& line : lines) {
    std::vector<std::string_view> parts = Split(line, sep);
    std::string key, value;
    if (parts.size() >= 2) {
      // The label's last character is the blank before the separator; a line that begins
      // with the separator has no label at all.
      std::string_view label =
          parts[0].empty() ? parts[0] : parts[0].substr(0, parts[0].size() - 1);
      key = std::string(Trim(label));
      if (key_transform) key = key_transform(key);
      // Only the first separator divides label from value; later ones are put back, so with ':'
      // the line "BSSID : 74:AC:B9" gives the value "74:AC:B9".
      std::string rest;
      for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) rest += separator;
        rest += parts[i];
      }
      value = std::string(Trim(rest));
    } else {
      value = std::string(Trim(line));
    }
    if (key.empty()) {
      out[last_key].push_back(value);
    } else {
      out[key].push_back(value);
    }
    last_key = key;
  }
  return out;
}

// Each byte becomes one character of one to three UTF-8 bytes: 0x41 stays as it is, 0xE9 becomes
// C3 A9, and 0x80 maps to U+20AC and becomes E2 82 AC. NUL bytes are dropped. No input is refused.
Result<std::string> decodeWindows1252ToUTF8(std::string_view in) {
  // 0x80..0x9F of Windows-1252; the five unassigned bytes stay the C1 controls they name.
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size() * 2);
  for (unsigned char c : in) {
    char16_t u = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
    if (u == 0) continue;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// getifaddrs returns one entry per address, so entries with the same name are merged into one
// record. An interface without addresses still gets a record.
Result<std::vector<SystemInterface>> ReadSystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ErrnoError("route ip+net", errno);
  std::vector<SystemInterface> out;
  std::vector<unsigned> order;  // interface index of each entry of `out`
  // Finds or adds the record for an entry's name. The reference is good only until the next
  // addition, which may move the vector's storage, so the loop fetches it anew for each entry.
  auto entry = [&](const ifaddrs* a) -> SystemInterface& {
    for (auto& s : out)
      if (s.name == a->ifa_name) return s;
    SystemInterface s;
    s.name = a->ifa_name;
    s.up = a->ifa_flags & IFF_UP;
    s.broadcast = a->ifa_flags & IFF_BROADCAST;
    out.push_back(std::move(s));
    order.push_back(if_nametoindex(a->ifa_name));
    return out.back();
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    SystemInterface& s = entry(a);
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {}, mask[INET6_ADDRSTRLEN] = {};
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        std::string hw;
        // Stops at 8 because sll_addr holds eight bytes, while longer hardware addresses can
        // report a greater length.
        for (int i = 0; i < ll->sll_halen && i < 8; ++i)
          hw += Sprintf(i ? ":%02x" : "%02x", ll->sll_addr[i]);
        s.hardware = hw;
        break;
      }
      case AF_INET:
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, buf,
                  sizeof buf);
        // Without a netmask the text stays empty, and BuildNetInterfaces skips such an address.
        if (a->ifa_netmask)
          inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, mask,
                    sizeof mask);
        s.addresses.push_back({buf, mask, true});
        break;
      case AF_INET6:
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf,
                  sizeof buf);
        if (a->ifa_netmask)
          inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask)->sin6_addr,
                    mask, sizeof mask);
        s.addresses.push_back({buf, mask, false});
        break;
    }
  }
  freeifaddrs(list);
  // The system's order is the order of interface indexes.
  std::vector<size_t> idx(out.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Sorts positions instead of records, because order runs parallel to out and must stay aligned
  // with it. Equal indexes keep the order in which they were first seen.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return order[a] < order[b]; });
  std::vector<SystemInterface> sorted;
  for (size_t i : idx) sorted.push_back(std::move(out[i]));
  return sorted;
}

// Keeps interfaces that are up and can broadcast, which leaves out loopback, and that have at
// least one IPv4 address with a mask.
std::vector<Interface> BuildNetInterfaces(const std::vector<SystemInterface>& system) {
  std::vector<Interface> out;
  int n = 1;
  for (const SystemInterface& s : system) {
    if (!s.up || !s.broadcast) continue;
    Interface i;
    for (const SystemAddress& a : s.addresses) {
      if (a.mask.empty()) continue;
      uint8_t v4[4];
      if (a.ipv4 || util::ParseIPv4(a.address, v4)) {
        if (!util::ParseIPv4(a.address, v4)) continue;
        i.Address.push_back(util::IPv4Text(v4));
        i.Netmask = util::SubnetMaskToCidr(a.mask);
        uint8_t first[4];
        util::ParseIPv4(i.Address.front(), first);
        uint32_t net = uint32_t(first[0]) << 24 | uint32_t(first[1]) << 16 |
                       uint32_t(first[2]) << 8 | first[3];
        // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 24 the
        // shift is 8 and the mask 0xFFFFFF00, so a last byte of 23 becomes 0.
        net &= i.Netmask == 0 ? 0 : ~uint32_t(0) << (32 - i.Netmask);
        uint8_t nb[4] = {uint8_t(net >> 24), uint8_t(net >> 16), uint8_t(net >> 8), uint8_t(net)};
        i.Net = util::IPv4Text(nb);
      } else {
        i.Address6.push_back(a.address);
      }
    }
    // Dropped before n is used, so the names stay numbered without gaps: "Ethernet 1", "Ethernet
    // 2".
    if (i.Address.empty()) continue;
    i.Id = s.name;
    i.Name = "Ethernet " + std::to_string(n++);
    i.Mac = s.hardware.empty() ? "" : discovery::utils::SanitizeMac(s.hardware);
    out.push_back(std::move(i));
  }
  return out;
}

Result<std::vector<Interface>> GetNetInterfaces() {
  auto system = ReadSystemInterfaces();
  if (!system) return system.error();
  return BuildNetInterfaces(*system);
}

}  // namespace tv::interfaces::parsers
