// PowerShell's adapter, IP-interface, process and hardware queries, route print and arp -a,
// answered from the live namespace (the WLAN adapter's state and rate from the Wi-Fi world).
#include <arpa/inet.h>

#include <algorithm>
#include <map>

#include "platform/wincmd/live.h"
#include "platform/wincmd/stand_in.h"
#include "platform/wincmd/windows_text.h"

namespace tv::platform::wincmd {
namespace {

std::string Dotted(uint32_t host_order) {
  in_addr a{htonl(host_order)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

uint32_t Parse4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

// The link as Windows sees it: the WLAN adapter's state and speed come from the Wi-Fi world.
struct Adapter {
  // Points into the vector handed to Adapters, so that vector must outlive the adapter and must
  // not be resized meanwhile.
  const NetLink* link;
  bool wlan = false;
  std::string status;  // Up, Disconnected, Disabled
  // Bits per second; 0 when no speed is known or the WLAN adapter is not connected.
  double bps = 0;
  std::string description;
};

// Builds one adapter per link, in the same order, from kernel state first; the link whose MAC
// matches the world's interface then has its description, status and speed overridden.
std::vector<Adapter> Adapters(const std::vector<NetLink>& links, Context& context) {
  const tv::lab::wifi::World* world = context.wifi(nullptr);
  const tv::lab::wifi::Interface* wlan = world && world->interface ? &*world->interface : nullptr;
  std::vector<Adapter> out;
  for (const NetLink& l : links) {
    Adapter a{&l, false, "", 0, ""};
    a.description = l.loopback ? "Software Loopback Interface 1" : l.name;
    a.status = !l.up ? "Disabled" : l.running ? "Up" : "Disconnected";
    a.bps = l.speed_mbps > 0 ? double(l.speed_mbps) * 1e6 : 0;
    // The MACs are compared as plain text, so both sides need the same lower-case, colon-separated
    // form. The empty check keeps links without a MAC from matching an interface that has none
    // either.
    if (wlan && !l.mac.empty() && l.mac == wlan->mac) {
      a.wlan = true;
      a.description = wlan->description;
      bool connected = world->Connected() && wlan->state == "connected";
      // A link that is administratively down stays "Disabled", whatever the Wi-Fi world says.
      if (l.up) a.status = connected ? "Up" : "Disconnected";
      // The receive rate stands for the link speed: 866.7 Mbps becomes 866,700,000.
      a.bps = connected ? wlan->connected->receive_mbps * 1e6 : 0;
    }
    out.push_back(a);
  }
  return out;
}

// Returns the first match in table order, not the one with the lowest metric; null when the device
// has no default route. The pointer refers into `routes`.
const Route4* DefaultRoute(const std::vector<Route4>& routes, const std::string& device) {
  for (const Route4& r : routes)
    if (r.device == device && r.destination == 0 && r.mask == 0) return &r;
  return nullptr;
}

// The interface metric: the one its default route carries in the namespace, else Windows'
// automatic metric for its speed.
int Metric(const Adapter& a, const std::vector<Route4>& routes) {
  if (a.link->loopback) return 75;
  // A route metric of 0 counts as unset and falls through to the speed-based value.
  if (const Route4* r = DefaultRoute(routes, a.link->name); r && r->metric > 0) return r->metric;
  return AutomaticMetric(a.bps);
}

Output GetNetAdapter(const Call&, Context& context) {
  // Kept in a local because the adapters built from it hold pointers to its elements.
  std::vector<NetLink> links = context.live().Links();
  std::vector<std::vector<std::string>> rows;
  for (const Adapter& a : Adapters(links, context)) {
    if (a.link->loopback) continue;
    rows.push_back({std::to_string(a.link->index), a.status, MacHyphensUpper(a.link->mac),
                    LinkSpeedText(a.bps)});
  }
  return {FormatTable({{"IfIndex", true}, {"Status"}, {"MacAddress"}, {"LinkSpeed"}}, rows), "", 0};
}

Output GetNetIPInterface(const Call&, Context& context) {
  std::vector<NetLink> links = context.live().Links();
  std::vector<Route4> routes = context.live().Routes();
  std::vector<std::vector<std::string>> rows;
  for (const Adapter& a : Adapters(links, context)) {
    // Loopback passes whatever its status, while other adapters must be "Up"; both still need an
    // IPv4 address.
    if (a.status != "Up" && !a.link->loopback) continue;
    if (a.link->ipv4.empty()) continue;
    rows.push_back({std::to_string(a.link->index), std::to_string(Metric(a, routes))});
  }
  return {FormatTable({{"IfIndex", true}, {"InterfaceMetric", true}}, rows), "", 0};
}

Output RoutePrintDefault(const Call&, Context& context) {
  std::vector<NetLink> links = context.live().Links();
  std::vector<Route4> routes = context.live().Routes();
  std::vector<Adapter> adapters = Adapters(links, context);
  std::vector<RouteInterface> list;
  // Two passes put loopback at the end of the interface list, with no MAC shown.
  for (const Adapter& a : adapters)
    if (!a.link->loopback) list.push_back({a.link->index, a.link->mac, a.description});
  for (const Adapter& a : adapters)
    if (a.link->loopback) list.push_back({a.link->index, "", a.description});
  std::vector<RouteLine> active;
  for (const Route4& r : routes) {
    if (r.destination != 0 || r.mask != 0) continue;
    auto a = std::find_if(adapters.begin(), adapters.end(),
                          [&](const Adapter& x) { return x.link->name == r.device; });
    if (a == adapters.end() || a->link->ipv4.empty()) continue;
    // A zero gateway means the destination is reached directly, which prints as "On-link".
    active.push_back({"0.0.0.0", "0.0.0.0", r.gateway ? Dotted(r.gateway) : "On-link",
                      a->link->ipv4.front().address, Metric(*a, routes)});
  }
  // Stable, so routes with equal metrics keep the order the namespace lists them in.
  std::stable_sort(active.begin(), active.end(),
                   [](const RouteLine& x, const RouteLine& y) { return x.metric < y.metric; });
  return {FormatRoutePrint(list, active), "", 0};
}

Output ArpAll(const Call&, Context& context) {
  std::vector<NetLink> links = context.live().Links();
  std::vector<Neighbour> neighbours = context.live().Neighbours();
  std::vector<ArpInterface> out;
  for (const NetLink& l : links) {
    if (l.loopback || !l.up || l.ipv4.empty()) continue;
    ArpInterface i{l.ipv4.front().address, l.index, {}};
    std::map<uint32_t, ArpLine> lines;  // Windows lists them by address
    for (const Neighbour& n : neighbours)
      if (n.device == l.name) lines[Parse4(n.address)] = {n.address, n.mac, !n.permanent};
    uint32_t mask = i.address.empty() ? 0 : ~0u << (32 - l.ipv4.front().prefix);
    if (l.ipv4.front().prefix == 0) mask = 0;
    uint32_t broadcast = Parse4(i.address) | ~mask;
    const std::pair<uint32_t, const char*> fixed[] = {
        {broadcast, "ff-ff-ff-ff-ff-ff"},
        {Parse4("224.0.0.22"), "01-00-5e-00-00-16"},
        {Parse4("224.0.0.251"), "01-00-5e-00-00-fb"},
        {Parse4("239.255.255.250"), "01-00-5e-7f-ff-fa"},
        {Parse4("255.255.255.255"), "ff-ff-ff-ff-ff-ff"}};
    // The fixed entries are marked static and fill gaps; a neighbour already listed under the same
    // address keeps its own MAC and type.
    for (const auto& [addr, mac] : fixed)
      if (!lines.count(addr)) lines[addr] = {Dotted(addr), mac, false};
    for (auto& [addr, line] : lines) i.lines.push_back(line);
    out.push_back(std::move(i));
  }
  return FormatArp(out);
}

Output GetProcess(const Call& call, Context& context) {
  std::string name = Unquote(call.captures.at(0));
  return FormatProcesses(name, call.line, context.live().ProcessesNamed(name));
}

Output ProductUuid(const Call&, Context& context) {
  // An unavailable UUID prints nothing and still exits with 0.
  std::string uuid = context.live().ProductUuid();
  return {uuid.empty() ? "" : uuid + "\r\n", "", 0};
}

// Registration runs during static initialisation. The && chain stops at the first Register that
// returns false, leaving the later commands unregistered.
const bool registered =
    Register({"powershell", "Get-Netadapter | Select-Object IfIndex, Status, MacAddress, LinkSpeed",
              GetNetAdapter}) &&
    Register({"powershell",
              "Get-NetIPInterface -ConnectionState connected -AddressFamily IPv4 | Select-Object "
              "IfIndex, InterfaceMetric",
              GetNetIPInterface}) &&
    Register({"powershell", "Get-Process -Name {}", GetProcess}) &&
    Register({"powershell",
              "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID",
              ProductUuid}) &&
    Register({"route", "print 0.0.0.0", RoutePrintDefault}) && Register({"arp", "-a", ArpAll});

}  // namespace
}  // namespace tv::platform::wincmd
