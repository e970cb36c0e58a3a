// route ADD and route DELETE of one host route through a gateway: the VPN pins its tunnel's
// traffic to the console onto the interface of the elected path. Windows sends from the address
// of the interface that leads to the gateway; here the route names that address as its source.
// Routes of the machine's own namespace are never changed: only inside a lab namespace.
#include <arpa/inet.h>

#include <bit>
#include <cstdint>

#include "platform/wincmd/stand_in.h"
#include "platform/wireguard/lab_guard.h"
#include "platform/wireguard/process.h"

namespace tv::platform::wincmd {
namespace {

using wireguard::RunProcess;

constexpr const char* kOnlyInLab = "routes are changed only inside a lab namespace (lab/lab.sh)";

// The prefix length of a contiguous IPv4 mask, else -1.
int PrefixOf(const std::string& mask) {
  in_addr a{};
  if (inet_pton(AF_INET, mask.c_str(), &a) != 1) return -1;
  uint32_t m = ntohl(a.s_addr);
  int len = std::popcount(m);
  return (len == 0 ? m == 0 : (m >> (32 - len)) << (32 - len) == m) ? len : -1;
}

bool Ipv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The address this namespace sends from towards `gateway`.
std::string SourceTowards(const std::string& gateway) {
  auto r = RunProcess({"ip", "-4", "-o", "route", "get", gateway});
  size_t at = r.out.find(" src ");
  if (r.exit_code != 0 || at == std::string::npos) return "";
  std::string src = r.out.substr(at + 5);
  return src.substr(0, src.find(' '));
}

Output Refused(const char* what, const std::string& why) {
  return {std::string("The route ") + what + " failed: " + why + "\r\n", "", 1};
}

// route ADD DEST MASK MASK GATEWAY METRIC N
Output RouteAdd(const Call& call, Context&) {
  if (wireguard::CheckInLab()) return Refused("addition", kOnlyInLab);
  const std::string &dest = call.captures.at(0), &gateway = call.captures.at(2);
  int len = PrefixOf(call.captures.at(1));
  int metric = std::atoi(call.captures.at(3).c_str());
  if (!Ipv4(dest) || !Ipv4(gateway) || len < 0 || metric < 1 || metric > 9999)
    return Refused("addition", "The parameter is incorrect.");
  std::string src = SourceTowards(gateway);
  if (src.empty()) return Refused("addition", "The network location cannot be reached.");
  auto r = RunProcess({"ip", "-4", "route", "replace", dest + "/" + std::to_string(len), "via",
                       gateway, "src", src, "metric", std::to_string(metric)});
  if (r.exit_code != 0) return Refused("addition", "The parameter is incorrect.");
  return {" OK!\r\n", "", 0};
}

// route DELETE DEST MASK MASK GATEWAY
Output RouteDelete(const Call& call, Context&) {
  if (wireguard::CheckInLab()) return Refused("deletion", kOnlyInLab);
  const std::string &dest = call.captures.at(0), &gateway = call.captures.at(2);
  int len = PrefixOf(call.captures.at(1));
  if (!Ipv4(dest) || !Ipv4(gateway) || len < 0)
    return Refused("deletion", "The parameter is incorrect.");
  auto r =
      RunProcess({"ip", "-4", "route", "del", dest + "/" + std::to_string(len), "via", gateway});
  if (r.exit_code != 0) return Refused("deletion", "Element not found.");
  return {" OK!\r\n", "", 0};
}

const bool registered = Register({"route", "ADD {} MASK {} {} METRIC {}", RouteAdd}) &&
                        Register({"route", "DELETE {} MASK {} {}", RouteDelete});

}  // namespace
}  // namespace tv::platform::wincmd
