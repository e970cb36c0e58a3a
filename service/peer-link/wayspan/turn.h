// The TURN worker (RFC 5766): allocates a relayed address, offers it as a "turn" candidate,
// permits the other side's public addresses, accepts the other side's checks that the server
// relays as Data indications, binds a channel per such peer, checks the path over the channel
// and hands it to the election. An activated path relays datagrams between a local UDP port
// (where the tunnel listens) and the channel, and keeps the allocation and the channel alive.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/context.h"
#include "kit/waitgroup.h"
#include "peer-link/wayspan/stun_worker.h"

namespace tv::peerlink::wayspan {

inline constexpr int kTurnAttempts = 10;
inline constexpr Channel kFirstChannel = 0x4000;
inline constexpr int kMaxTurnPeers = 16;  // channels 0x4000 to 0x400F
inline constexpr Duration kFirstRebind = std::chrono::seconds(60);
inline constexpr Duration kRebindInterval = std::chrono::seconds(240);
inline constexpr Duration kFirstRefresh = std::chrono::seconds(10);
inline constexpr Duration kMinRefreshLifetime = std::chrono::seconds(60);

// Starts the worker; `peerStr` labels its log lines. Like a STUN worker it always takes every
// remote candidate the peer hands out, so that AddCandidates never blocks on it.
void NewTurnWorker(const std::string& peerStr, const StunServer& server,
                   const SessionSecret& sessionSecret, const WorkerLinks& links, int proxyPort,
                   const Tasks& tasks);

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 (an IPv4-mapped address by its IPv4 value).
bool IsPrivate(const std::vector<uint8_t>& ip);

// The XOR-RELAYED-ADDRESS of an Allocate success response.
std::optional<UDPAddr> GetRelayedAddr(const std::optional<StunMessage>& m);

// When the next refresh is due after the server granted `lifetime`: 90 % of the larger of it
// and 60 s.
Duration NextRefresh(Duration lifetime);

}  // namespace tv::peerlink::wayspan
