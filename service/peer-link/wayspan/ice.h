// The records that travel between the two sides and the cloud: a candidate address and the ICE
// configuration (the STUN and TURN servers that the cloud names).
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <tuple>
#include <vector>

#include "kit/error.h"
#include "kit/json.h"
#include "peer-link/stun/addr.h"

namespace tv::peerlink::wayspan {

// One address at which a side may be reached: "iface" (a worker socket's own address),
// "reflex" (its public mapping) or "turn" (a relayed address); remote candidates keep whatever
// type the other side sent.
struct Candidate {
  std::string Type;
  stun::UDPAddr Addr;

  // {"type": ..., "addr": "address:port"} with an IPv6 address in square brackets.
  void ToJson(tv::json::Writer& w) const {
    w.BeginObject();
    w.Key("type");
    w.String(Type);
    w.Key("addr");
    w.String(Addr.String());
    w.EndObject();
  }

  // Reads "type" and "addr", resolving "addr" as a UDP address (a host name is looked up). A
  // JSON error or a failed resolution leaves the candidate unset.
  tv::Error FromJson(const tv::json::Value& v) {
    struct Wire {
      std::string type, addr;
      static constexpr auto JsonFields() {
        return std::make_tuple(tv::json::Field("type", &Wire::type),
                               tv::json::Field("addr", &Wire::addr));
      }
    } wire;
    if (tv::Error e = tv::json::FromValue(v, wire)) return e;
    auto addr = ResolveUDPAddr(wire.addr);
    if (!addr) return addr.error();
    Type = std::move(wire.type);
    Addr = std::move(*addr);
    return {};
  }

  // "host:port" or "[v6]:port" to an address; a host name is looked up.
  static tv::Result<stun::UDPAddr> ResolveUDPAddr(const std::string& text) {
    if (auto literal = stun::UDPAddr::Parse(text)) return *literal;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
      return tv::NewError("address " + text + ": missing port in address");
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
      return tv::NewError("lookup " + host + ": " + gai_strerror(rc));
    std::optional<stun::UDPAddr> addr;
    for (addrinfo* a = found; a && !addr; a = a->ai_next)
      addr = stun::UDPAddr::FromSockaddr(a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    if (!addr) return tv::NewError("lookup " + host + ": no address");
    return *addr;
  }
};

// A STUN or TURN server as the cloud gives it.
struct IceServer {
  std::vector<std::string> Urls;
  std::string Username;
  std::string Credential;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("urls", &IceServer::Urls), Field("username", &IceServer::Username),
                           Field("credential", &IceServer::Credential));
  }
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The cloud's ICE configuration: a JSON array of servers.
using IceConfig = std::vector<IceServer>;

}  // namespace tv::peerlink::wayspan
