/*
 * Turns text from the configuration, the other side and the system into addresses for the path
 * search. GetServers takes entries through ServerFromEntry, ParseServerURL and LookupHost, and
 * keeps one STUN and one TURN server. Candidates travel as JSON, and reading one goes through
 * ResolveUDPAddr to the same LookupHost, so a host name there can make the call wait for the
 * resolver. GetIfaceAddrs lists the machine's addresses as "address/prefix", the form that
 * UdpFromString takes apart again.
 */
#include "peer-link/wayspan/ice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <set>

#include "kit/format.h"
#include "kit/query.h"
#include "peer-link/logger/log.h"
#include "peer-link/utils/token.h"

namespace tv::peerlink::wayspan {
namespace {

constexpr uint16_t kDefaultStunPort = 3478;

// The whole text must be a decimal number from 0 to 65535. Comparing `end` with the end of the
// text refuses "3478x", and parsing into a wider type lets 65536 be seen and refused instead of
// wrapping to 0. Zero passes, and callers decide what it means.
std::optional<uint16_t> ParsePort(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(port);
}

// A numeric IPv4 or IPv6 address; an IPv4-mapped IPv6 address comes back as IPv4.
std::optional<std::vector<uint8_t>> ParseIP(const std::string& text) {
  std::vector<uint8_t> ip(4);
  if (inet_pton(AF_INET, text.c_str(), ip.data()) == 1) return ip;
  ip.resize(16);
  if (inet_pton(AF_INET6, text.c_str(), ip.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(ip.begin(), ip.begin() + 12, kMapped))
    return std::vector<uint8_t>(ip.begin() + 12, ip.end());
  return ip;
}

Result<std::vector<uint8_t>> LookupHost(const std::string& host) {
  // Numeric addresses are answered here and never reach the resolver. This also lets IPv6 text
  // through, whose colons the name check below would refuse.
  if (auto ip = ParseIP(host)) return *ip;
  // What cannot be a host name is refused here rather than sent to the resolver.
  bool name = !host.empty() && host.size() <= 253;
  for (char c : host)
    name =
        name && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_');
  if (!name) return NewError("lookup: not a host name");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
    return NewError(Sprintf("lookup %s: %s", host, gai_strerror(rc)));
  // The first address of each family is kept, and IPv4 wins even if the resolver listed IPv6
  // first.
  std::optional<std::vector<uint8_t>> v4, v6;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    auto a = UDPAddr::FromSockaddr(ai->ai_addr, ai->ai_addrlen);
    if (!a) continue;
    if (a->IsV4() && !v4) v4 = a->ip;
    if (a->IsV6() && !v6) v6 = a->ip;
  }
  freeaddrinfo(res);
  if (v4) return *v4;
  if (v6) return *v6;
  return NewError(Sprintf("lookup %s: no suitable address", host));
}

// The parts of a server URL that the choice needs, read as a generic URL would be.
struct ServerURL {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::string port;    // digits, or empty
  std::string transport;
};

std::optional<ServerURL> ParseServerURL(std::string_view text) {
  ServerURL u;
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
    u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = text.substr(colon + 3);
  // When there is no '#', find returns npos and substr keeps the whole text; the cut at '/' below
  // works the same way.
  rest = rest.substr(0, rest.find('#'));
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    // The first "transport" value; a query that does not decode has none.
    if (auto params = ParseQuery(rest.substr(q + 1)); params.ok()) {
      for (const auto& [k, v] : *params)
        if (k == "transport") {
          u.transport = v;
          break;
        }
    }
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  // The last '@' counts, so a user part that contains one does not leak into the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:3478" the bracket closes at index 4, so the host is the three characters "::1"
    // and ":3478" remains.
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto c = authority.rfind(':');
    u.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  // Only the digits are checked here; the range is left to ParsePort. An empty port, as in
  // "host:", passes.
  for (char ch : port)
    if (ch < '0' || ch > '9') return std::nullopt;
  u.port = std::string(port);
  return u;
}

// Looks at the first URL of the entry alone. `scheme` is written only on success, so the caller
// must check the result before reading it.
std::optional<StunServer> ServerFromEntry(const IceServer& e, std::string* scheme) {
  if (e.Urls.empty()) return std::nullopt;
  std::string url = e.Urls.front();
  if (auto c = url.find(':'); c != std::string::npos) url.replace(c, 1, "://");
  auto u = ParseServerURL(url);
  if (!u) return std::nullopt;
  // A TURN entry must name UDP explicitly; one without a transport is refused as well.
  if (u->scheme == "turn" && u->transport != "udp") return std::nullopt;
  if (u->host.empty()) return std::nullopt;
  uint16_t port = 0;
  if (!u->port.empty()) {
    auto p = ParsePort(u->port);
    if (!p) return std::nullopt;
    port = *p;
  }
  auto ip = LookupHost(u->host);
  if (!ip) return std::nullopt;
  StunServer s;
  s.Addr.ip = *ip;
  // A missing port and an explicit 0 both give the default.
  s.Addr.port = port == 0 ? kDefaultStunPort : port;
  s.auth.Username.assign(e.Username.begin(), e.Username.end());
  s.auth.Password = e.Credential;
  *scheme = u->scheme;
  return s;
}

int PrefixLength(const sockaddr* mask) {
  if (!mask) return 0;
  const uint8_t* b = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(b[i]);
  return bits;
}

// Private ranges such as 10.x.x.x count as global unicast here, so addresses of a local network
// pass.
bool IsGlobalUnicast(const std::vector<uint8_t>& ip) {
  if (ip.size() == 4) {
    if (ip == std::vector<uint8_t>{255, 255, 255, 255}) return false;
    if (ip == std::vector<uint8_t>{0, 0, 0, 0}) return false;
    if (ip[0] == 127) return false;                  // loopback
    // The mask keeps the upper four bits, so 224 to 239 match: 239 & 0xf0 is 224, while 240 stays
    // 240.
    if ((ip[0] & 0xf0) == 224) return false;         // multicast
    if (ip[0] == 169 && ip[1] == 254) return false;  // link-local
    return true;
  }
  if (ip.size() != 16) return false;
  if (std::all_of(ip.begin(), ip.end(), [](uint8_t b) { return b == 0; })) return false;
  if (std::all_of(ip.begin(), ip.end() - 1, [](uint8_t b) { return b == 0; }) && ip[15] == 1)
    return false;                                             // ::1
  if (ip[0] == 0xff) return false;                            // multicast
  // Compares the first ten bits: the second byte may run from 0x80 to 0xbf, and 0xc0 no longer
  // matches.
  if (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80) return false;  // fe80::/10
  return true;
}

}  // namespace

std::string Candidate::String() const {
  // The type comes from the other side: it stays one short, printable piece of a log line.
  constexpr size_t kShown = 32;
  std::string type;
  // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and be escaped
  // as control characters. The limit counts bytes before escaping, where one byte can grow to four
  // characters, as a newline does in "\x0a".
  for (unsigned char c : std::string_view(Type).substr(0, kShown)) {
    if (c < 0x20 || c == 0x7f)
      type += Sprintf("\\x%02x", c);
    else
      type += static_cast<char>(c);
  }
  if (Type.size() > kShown) type += "...";
  return type + ":" + Addr.String();
}

void Candidate::ToJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("type");
  w.String(Type);
  w.Key("addr");
  w.String(Addr.String());
  w.EndObject();
}

// The members are assigned after everything has been read and resolved, so an error leaves the
// candidate as it was. A JSON null succeeds and changes nothing. A missing "type" gives an empty
// one, but a missing "addr" fails as an empty address.
Error Candidate::FromJson(const json::Value& v) {
  if (v.IsNull()) return {};
  if (!v.IsObject()) return NewError(Sprintf("candidate: cannot read a JSON %s", v.TypeName()));
  std::string type, addr;
  if (const json::Value* t = v.Find("type"); t && !t->IsNull()) {
    if (!t->IsString()) return NewError("candidate: \"type\" is not a string");
    type = t->Text();
  }
  if (const json::Value* a = v.Find("addr"); a && !a->IsNull()) {
    if (!a->IsString()) return NewError("candidate: \"addr\" is not a string");
    addr = a->Text();
  }
  auto resolved = ResolveUDPAddr(addr);
  if (!resolved) return resolved.error();
  Type = std::move(type);
  Addr = std::move(*resolved);
  return {};
}

Result<UDPAddr> ResolveUDPAddr(std::string_view hostport) {
  // Never quote the text: it comes from the other side.
  static const Error kMalformed = NewError("candidate address is not host:port");
  std::string host;
  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos || close + 1 >= hostport.size() ||
        hostport[close + 1] != ':')
      return kMalformed;
    host = std::string(hostport.substr(1, close - 1));
    port = hostport.substr(close + 2);
  } else {
    auto c = hostport.rfind(':');
    if (c == std::string_view::npos) return kMalformed;
    host = std::string(hostport.substr(0, c));
    // IPv6 needs brackets, because in "::1:80" the port cannot be told from the address.
    if (host.find(':') != std::string::npos) return kMalformed;
    port = hostport.substr(c + 1);
  }
  auto p = ParsePort(port);
  // An embedded zero byte would end the text early in the C calls behind LookupHost, which would
  // then look up a shorter name than was given. Port 0 is accepted.
  if (!p || host.empty() || host.find('\0') != std::string::npos) return kMalformed;
  auto ip = LookupHost(host);
  if (!ip) return ip.error();
  return UDPAddr{*ip, *p};
}

// The first usable entry of each scheme wins. An entry that cannot be parsed or resolved is
// skipped, so a later one can take its place. Other schemes are dropped, and a slot stays empty
// when nothing fits it.
Servers GetServers(const IceConfig* cfg) {
  if (!cfg) logger::Panic("GetServers: Cannot get servers from a nil ice config");
  Servers out;
  for (const IceServer& e : *cfg) {
    std::string scheme;
    auto s = ServerFromEntry(e, &scheme);
    if (!s) continue;
    if (scheme == "stun" && !out.stun)
      out.stun = std::move(*s);
    else if (scheme == "turn" && !out.turn)
      out.turn = std::move(*s);
  }
  return out;
}

std::string Interfaces::String() const {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += names[i];
  }
  return out + "]";
}

std::vector<std::string> GetIfaceAddrs(const Interfaces& allowed) {
  if (!allowed.empty())
    logger::Infof("allowed interfaces: %v", allowed.String());
  else
    logger::Info("all interfaces are allowed");
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs also lists interfaces without an address, so the pointer is checked before the
    // family is read below.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (!allowed.empty() && !utils::StringInSlice(i->ifa_name, allowed.names)) continue;
    auto a = UDPAddr::FromSockaddr(i->ifa_addr, i->ifa_addr->sa_family == AF_INET
                                                    ? sizeof(sockaddr_in)
                                                    : sizeof(sockaddr_in6));
    if (!a) continue;
    std::string text = a->IPString() + "/" + std::to_string(PrefixLength(i->ifa_netmask));
    // The set drops repeated entries while the vector keeps the order of the system's list.
    if (seen.insert(text).second) out.push_back(std::move(text));
  }
  freeifaddrs(list);
  return out;
}

std::optional<UDPAddr> UdpFromString(std::string_view text) {
  if (text.empty()) logger::Panic("UdpFromString: Cannot create a UDP addr from an empty string");
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(std::string(text.substr(0, slash)));
  std::string_view prefix = text.substr(slash + 1);
  unsigned bits = 0;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
  if (!ip || prefix.empty() || ec != std::errc() || end != prefix.data() + prefix.size())
    return std::nullopt;
  bool v4text = text.substr(0, slash).find(':') == std::string_view::npos;
  if (bits > (v4text ? 32u : 128u)) return std::nullopt;
  if (!IsGlobalUnicast(*ip)) return std::nullopt;
  return UDPAddr{*ip, 0};
}

}  // namespace tv::peerlink::wayspan
