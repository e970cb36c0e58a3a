// One STUN worker per usable local address: a UDP socket and its protocol. It offers the
// socket's own address and its public mapping as candidates, and checks every remote address it
// learns of, from the other side's list or from a check that arrives from an unknown address.
// Every check that succeeds becomes a Connection for the peer's election.
#pragma once

#include <memory>
#include <optional>

#include "kit/chan.h"
#include "kit/context.h"
#include "kit/waitgroup.h"
#include "peer-link/wayspan/connection.h"
#include "peer-link/wayspan/ice.h"
#include "peer-link/wayspan/protocol.h"
#include "peer-link/wayspan/session_secret.h"
#include "peer-link/wayspan/tasks.h"

namespace tv::peerlink::wayspan {

using CandidateChan = Chan<Candidate>;
using ConnectionChan = Chan<std::shared_ptr<Connection>>;

inline constexpr int kStunServerAttempts = 10;
inline constexpr int kCheckAttempts = 120;
// Remote addresses one worker checks at most; more would only come from a broken or hostile
// list, and each costs a task and a transaction for a minute.
inline constexpr size_t kMaxRemoteAddrs = 64;

// The queues and counters a worker shares with its peer.
struct WorkerLinks {
  CandidateChan candidateInChan;            // remote candidates, closed when the peer closes
  CandidateChan candidateResultChan;        // local candidates
  ConnectionChan connectionResultChan;      // checked paths
  std::shared_ptr<WaitGroup> candidatesWg;  // one count per worker until it has gathered
  std::shared_ptr<WaitGroup> workerWg;      // one count per worker until it has ended

  // All new: unbuffered queues and empty wait groups.
  static WorkerLinks New();
};

// Starts one worker on `localAddr` (port 0). When its socket cannot be opened it only drains
// its remote-candidate queue and counts nowhere.
void NewStunWorker(const UDPAddr& localAddr, const StunServer& server,
                   const SessionSecret& sessionSecret, const WorkerLinks& links,
                   const Tasks& tasks);

// The check towards one remote address, with the listener of that address; `req` is the
// request that revealed the address, if any. On success the path goes to
// `connectionResultChan`, its nominations start and take the listener over.
void ConnectStunCandidate(const std::shared_ptr<Protocol>& proto, const UDPAddr& addr,
                          const std::optional<StunMessage>& req, const StunMessageChan& listener,
                          const CancelProtocol& cancelListener,
                          const ConnectionChan& connectionResultChan, const Context& ctx,
                          const Tasks& tasks);

}  // namespace tv::peerlink::wayspan
