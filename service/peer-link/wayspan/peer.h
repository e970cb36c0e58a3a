// The entry point of the peer-link library. A peer runs one STUN worker per usable local
// address (and a TURN worker when given a TURN server), collects the local candidates that the
// caller sends to the other side, hands the other side's candidates to every worker, and elects
// one path together with the other side: the master nominates, the slave follows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/clock.h"
#include "kit/error.h"
#include "peer-link/wayspan/connection.h"
#include "peer-link/wayspan/ice.h"
#include "peer-link/wayspan/session_secret.h"

namespace tv::peerlink::wayspan {

// The candidate wait ends at the latest this long after NewPeer.
inline constexpr Duration kCandidateWait = std::chrono::milliseconds(1500);
// A master holding only a relayed path waits this long for a direct one.
inline constexpr Duration kTurnPathWait = std::chrono::seconds(5);

struct PeerImpl;

// A handle; copies work on the same peer.
class Peer {
 public:
  Peer() = default;
  explicit Peer(std::shared_ptr<PeerImpl> impl) : impl_(std::move(impl)) {}

  // The local candidates and whether every worker has finished gathering. Returns when all have,
  // or at the latest 1.5 s after NewPeer.
  std::pair<std::vector<Candidate>, bool> GetCandidates() const;
  // Hands every candidate, in order, to every worker; returns when the last has been taken.
  // Null logs a warning and passes nothing. A candidate without an address stops the list
  // there (the ones before it are passed on) and is answered with an error. After Close nothing
  // is passed.
  Error AddCandidates(const std::vector<Candidate>* candidates) const;
  Error AddCandidates(const std::vector<Candidate>& candidates) const {
    return AddCandidates(&candidates);
  }
  // The elected path, which the caller owns from now on; null while none is elected and after
  // it has been taken.
  std::shared_ptr<Connection> GetConnection() const;
  // Stops the workers and closes every path that was neither elected nor taken (also an
  // elected one not yet taken). Returns at once; a second Close does nothing more.
  void Close() const;
  // "[peer NAME]".
  std::string String() const;
  // Waits (real time) until every task of the peer has ended, including the relays and
  // nominations of paths it handed out; false when `limit` passed first.
  bool WaitTasks(Duration limit) const;

 private:
  std::shared_ptr<PeerImpl> impl_;
};

// `stun` must be given and `name` must not be empty (else the process ends: a programming
// error). Local addresses: `ifaceAddrs` (each taken as address/0) when given, else those of
// GetIfaceAddrs(allowedInterfaces); only global unicast ones get a worker.
Peer NewPeer(const std::string& name, bool isMaster, const std::optional<StunServer>& stun,
             const std::optional<StunServer>& turn, int turnProxyPort,
             const SessionSecret& sessionSecret, const std::vector<std::string>& ifaceAddrs,
             const Interfaces& allowedInterfaces, Clock& clock = SystemClock());

// NewPeer on the given socket addresses as they stand (loopback too): for tests.
Peer NewPeerOnAddrs(const std::string& name, bool isMaster, const StunServer& stun,
                    const std::optional<StunServer>& turn, int turnProxyPort,
                    const SessionSecret& sessionSecret, const std::vector<UDPAddr>& addrs,
                    Clock& clock = SystemClock());

}  // namespace tv::peerlink::wayspan
