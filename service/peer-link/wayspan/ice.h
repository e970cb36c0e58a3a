// The records that travel between the two sides and the cloud: candidates, the ICE
// configuration with its choice of STUN and TURN server, and the choice of local addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/error.h"
#include "kit/json.h"
#include "peer-link/stun/addr.h"

namespace tv::peerlink::wayspan {

using stun::UDPAddr;

// The kinds of candidate this library makes. Remote candidates carry whatever type the other
// side sent.
inline constexpr std::string_view kCandidateIface = "iface";    // a worker socket's address
inline constexpr std::string_view kCandidateReflex = "reflex";  // the mapping a STUN server saw
inline constexpr std::string_view kCandidateTurn = "turn";      // a relayed address

// JSON form: {"type":"reflex","addr":"203.0.113.7:61204"}; IPv6 addresses in brackets.
struct Candidate {
  std::string Type;
  UDPAddr Addr;

  // "reflex:203.0.113.7:61204".
  std::string String() const;
  void ToJson(json::Writer& w) const;
  // Reads "type" and "addr" and resolves "addr" (a host name in it is looked up). On error the
  // candidate is left as it was.
  Error FromJson(const json::Value& v);
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// One server entry as the cloud gives it.
struct IceServer {
  std::vector<std::string> Urls;
  std::string Username;
  std::string Credential;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("urls", &IceServer::Urls),
                           json::Field("username", &IceServer::Username),
                           json::Field("credential", &IceServer::Credential));
  }
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// A JSON array of server entries.
using IceConfig = std::vector<IceServer>;

struct Auth {
  std::vector<uint8_t> Username;  // empty: the server has no credentials
  std::string Password;
};

// A resolved STUN or TURN server with its long-term credentials.
struct StunServer {
  UDPAddr Addr;
  Auth auth;
};

struct Servers {
  std::optional<StunServer> stun;
  std::optional<StunServer> turn;
};

// The first usable "stun" entry and the first usable "turn" entry (UDP transport only) of the
// configuration, in order. Unusable entries are skipped silently. A null configuration is a
// programming error that ends the process.
Servers GetServers(const IceConfig* cfg);
inline Servers GetServers(const IceConfig& cfg) {
  return GetServers(&cfg);
}

// Interface names that restrict the local addresses; text form "[eth0 wlan0]".
struct Interfaces {
  std::vector<std::string> names;
  std::string String() const;
  bool empty() const { return names.empty(); }
};

// "address/prefix" of every address of the interfaces that are up and not loopback (only the
// listed ones when `allowed` is not empty), without duplicates, in no defined order.
std::vector<std::string> GetIfaceAddrs(const Interfaces& allowed);

// The address of "address/prefix" with port 0, when it is a global unicast address (private
// ranges count as global here). An empty text is a programming error that ends the process.
std::optional<UDPAddr> UdpFromString(std::string_view text);

// "host:port" or "[v6]:port" to a UDP address; a host name is looked up (IPv4 preferred).
Result<UDPAddr> ResolveUDPAddr(std::string_view hostport);

}  // namespace tv::peerlink::wayspan
