/*
 * Collects the network and process state of a Linux system through getifaddrs, ioctl and /proc,
 * and hands it out as the plain structs of the Live interface. SystemState has no fields, so each
 * call reads the system afresh and two calls may see different states. A source that cannot be
 * read gives an empty list, an empty string or a field left at its default instead of an error.
 * Callers get the class only through SystemLive, as an owned Live pointer.
 */
#include "platform/wincmd/live.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include "kit/files.h"
#include "kit/strings.h"

namespace tv::platform::wincmd {
namespace {

// Works byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file's text; empty when it cannot be read (a process that ended, a file this system
// lacks).
std::string ReadText(const std::string& path) {
  return ReadFile(path).value_or("");
}

int PrefixOf(uint32_t mask_net_order) {
  return __builtin_popcount(mask_net_order);
}

int64_t LinkSpeed(int sock, const std::string& name) {
  ifreq ifr{};
  // The copy stops one byte short of the zeroed buffer, so the name stays terminated.
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  if (ioctl(sock, SIOCETHTOOL, &ifr) != 0) return -1;
  uint32_t speed = ethtool_cmd_speed(&cmd);
  // SPEED_UNKNOWN is -1 and needs the cast to compare with the unsigned speed. 0xFFFF is what
  // results when only the low 16-bit half is all ones.
  if (speed == 0 || speed == uint32_t(SPEED_UNKNOWN) || speed == 0xFFFF) return -1;
  return speed;
}

class SystemState : public Live {
 public:
  std::vector<NetLink> Links() override {
    // getifaddrs gives an entry per address, so one interface can come up several times; the map
    // merges its entries under the name.
    std::map<std::string, NetLink> by_name;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      NetLink& link = by_name[a->ifa_name];
      link.name = a->ifa_name;
      link.up = a->ifa_flags & IFF_UP;
      link.running = a->ifa_flags & IFF_RUNNING;
      link.loopback = a->ifa_flags & IFF_LOOPBACK;
      // An interface may have an entry without an address; its name and flags are already stored
      // by then.
      if (!a->ifa_addr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      switch (a->ifa_addr->sa_family) {
        case AF_PACKET: {
          auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
          link.index = ll->sll_ifindex;
          if (ll->sll_halen == 6) {
            // Six pairs of digits, five colons and the terminator make 18 bytes.
            char mac[18];
            std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                          ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                          ll->sll_addr[5]);
            link.mac = mac;
          }
          break;
        }
        case AF_INET: {
          auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
          inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
          int prefix = 32;
          if (a->ifa_netmask)
            prefix = PrefixOf(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
          link.ipv4.push_back({text, prefix});
          break;
        }
        case AF_INET6: {
          auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
          inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
          link.ipv6.push_back(text);
          break;
        }
      }
    }
    freeifaddrs(list);
    // The socket is only a handle for the ioctl and sends nothing. If it cannot be opened, the
    // speeds stay at -1.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<NetLink> links;
    for (auto& [name, link] : by_name) {
      // The index is still 0 when no AF_PACKET entry supplied it.
      if (link.index == 0) link.index = int(if_nametoindex(name.c_str()));
      if (sock >= 0 && !link.loopback) link.speed_mbps = LinkSpeed(sock, name);
      links.push_back(std::move(link));
    }
    if (sock >= 0) close(sock);
    std::sort(links.begin(), links.end(),
              [](const NetLink& a, const NetLink& b) { return a.index < b.index; });
    return links;
  }

  std::vector<Route4> Routes() override {
    std::vector<Route4> routes;
    std::istringstream in(ReadText("/proc/net/route"));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string dev;
      unsigned dest = 0, gw = 0, flags = 0, refcnt = 0, use = 0, mask = 0;
      int metric = 0;
      // The number base has to change along the line: addresses and flags are hexadecimal, the
      // counters and the metric decimal, the mask hexadecimal again. On a little-endian machine
      // the gateway text 0100A8C0 becomes 0xC0A80001 after ntohl, which is 192.168.0.1.
      if (!(f >> dev >> std::hex >> dest >> gw >> flags >> std::dec >> refcnt >> use >> metric >>
            std::hex >> mask))
        continue;
      if (!(flags & 0x1)) continue;  // not up
      // The file holds addresses in network order read as host numbers.
      routes.push_back({dev, ntohl(dest), ntohl(gw), ntohl(mask), metric});
    }
    return routes;
  }

  std::vector<Neighbour> Neighbours() override {
    std::vector<Neighbour> out;
    std::istringstream in(ReadText("/proc/net/arp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string ip, hwtype, flags, mac, mask, dev;
      if (!(f >> ip >> hwtype >> flags >> mac >> mask >> dev)) continue;
      // Base 16 accepts the 0x prefix of the column. Flags 0x2 give a complete entry, 0x6 a
      // complete and permanent one, and 0x0 is dropped.
      unsigned fl = unsigned(std::strtoul(flags.c_str(), nullptr, 16));
      if (!(fl & 0x2)) continue;  // incomplete
      out.push_back({ip, Lower(mac), dev, (fl & 0x4) != 0});
    }
    return out;
  }

  std::vector<Process> ProcessesNamed(const std::string& name) override {
    std::vector<Process> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    long tick = sysconf(_SC_CLK_TCK);
    std::string want = Lower(name);
    while (dirent* d = readdir(dir)) {
      // Process directories are named by their pid; other entries of /proc do not start with a
      // digit.
      if (!std::isdigit(static_cast<unsigned char>(d->d_name[0]))) continue;
      std::string base = std::string("/proc/") + d->d_name;
      std::string comm = ReadText(base + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      // The kernel keeps 15 characters of a name; a longer one is checked on the command line.
      if (Lower(comm) != want.substr(0, 15)) continue;
      if (want.size() > 15) {
        std::string cmdline = ReadText(base + "/cmdline");
        std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole argument is
        // compared.
        if (Lower(arg0.substr(arg0.rfind('/') + 1)) != want) continue;
      }
      Process p;
      p.pid = std::atoi(d->d_name);
      p.name = name;
      std::string stat = ReadText(base + "/stat");
      // The name stands in parentheses and may itself hold blanks or parentheses, so only the last
      // ')' marks its end.
      size_t close_paren = stat.rfind(')');
      if (close_paren != std::string::npos) {
        // Skipping ") " puts the state first, so field n of the line is fields[n - 3]. With 100
        // ticks a second, utime 250 and stime 50 give 3 seconds.
        std::istringstream f(stat.substr(close_paren + 2));
        std::vector<std::string> fields;
        for (std::string w; f >> w;) fields.push_back(w);
        // After the name: state is field 3, utime 14 and stime 15 of the whole line.
        if (fields.size() > 12 && tick > 0)
          p.cpu_seconds = double(std::strtoll(fields[11].c_str(), nullptr, 10) +
                                 std::strtoll(fields[12].c_str(), nullptr, 10)) /
                          double(tick);
      }
      std::istringstream status(ReadText(base + "/status"));
      for (std::string line; std::getline(status, line);) {
        // atoll skips the blanks after the label and stops at the unit. A process without these
        // lines keeps 0.
        if (line.rfind("VmRSS:", 0) == 0) p.working_set_kib = std::atoll(line.c_str() + 6);
        if (line.rfind("VmData:", 0) == 0) p.private_kib = std::atoll(line.c_str() + 7);
      }
      // Each entry is one open descriptor. When the directory may not be opened, the count stays
      // 0.
      if (DIR* fds = opendir((base + "/fd").c_str())) {
        while (dirent* f = readdir(fds))
          if (f->d_name[0] != '.') ++p.handles;
        closedir(fds);
      }
      out.push_back(p);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return out;
  }

  std::string ProductUuid() override {
    std::string uuid(Trim(ReadText("/sys/class/dmi/id/product_uuid")));
    // 36 characters are 32 digits and four hyphens; any other length, such as an unreadable file's
    // 0, leads to the machine id.
    if (uuid.size() == 36) {
      for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return uuid;
    }
    std::string id(Trim(ReadText("/etc/machine-id")));
    if (id.size() != 32) return "";
    std::string out;
    for (size_t i = 0; i < 32; ++i) {
      // Hyphens before these positions give groups of 8, 4, 4, 4 and 12 digits.
      if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Live> SystemLive() {
  return std::make_unique<SystemState>();
}

}  // namespace tv::platform::wincmd
