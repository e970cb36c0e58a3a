/*
 * Builds a peer out of tasks joined by channels and keeps what they find. Remote candidates enter
 * through AddCandidates and are copied to every worker; local candidates and connections come back
 * on two shared channels, one feeding the candidate list, the other the election. The elected
 * connection is kept until GetConnection takes it or Close closes it. One mutex guards these
 * results, and a wait group holds GetCandidates back until gathering ends or a timer fires.
 */
#include "peer-link/wayspan/peer.h"

#include <atomic>
#include <mutex>
#include <set>

#include "kit/format.h"
#include "peer-link/logger/log.h"
#include "peer-link/utils/shared_resource.h"
#include "peer-link/wayspan/election.h"
#include "peer-link/wayspan/stun_worker.h"
#include "peer-link/wayspan/tasks.h"
#include "peer-link/wayspan/turn.h"

namespace tv::peerlink::wayspan {

// The tasks hold this state by shared pointer, so it can outlive the Peer that the caller holds.
struct PeerImpl {
  PeerImpl(std::string n, Clock& clock) : name(std::move(n)), tasks(clock) {
    // This count is released by StopCandidateWait. Closing candidatesIn closes ch, which in turn
    // ends FanOut.
    candidatesWg.Add(1);
    candidatesIn = utils::NewSharedResource([ch = ch] { ch.Close(); });
  }

  std::string String() const { return Sprintf("[peer %v]", name); }

  // Called both by the collector and by the timer; the exchange lets the first caller through,
  // since a second Done would take the count below zero.
  void StopCandidateWait() {
    if (!candidatesOnce.exchange(true)) candidatesWg.Done();
  }

  void CollectCandidates(const CandidateChan& out) {
    while (auto c = out.Recv()) {
      logger::Infof("%v: local candidate %v", String(), *c);
      std::lock_guard l(mu);
      candidates.push_back(std::move(*c));
    }
    {
      // Set before the wait is released, so a caller woken by the collector sees the list marked
      // complete.
      std::lock_guard l(mu);
      candidatesDone = true;
    }
    StopCandidateWait();
  }

  void FanOut(const std::vector<CandidateChan>& workers) {
    while (auto c = ch.Recv()) {
      logger::Infof("%v: remote candidate %v", String(), *c);
      for (const auto& w : workers) w.Send(*c);
    }
    // Passes the end of input on, so that workers learn that no more remote candidates will come.
    for (const auto& w : workers) w.Close();
  }

  // Stores the elected path unless the peer is closing or already has one; else closes it.
  void Elect(const std::shared_ptr<Connection>& conn) {
    // Checking and storing under one lock leaves no gap for Close: either Close finds the stored
    // connection, or this call sees closing and closes it here.
    std::lock_guard l(mu);
    if (closing || connection) {
      conn->Close();
      return;
    }
    connection = conn;
  }

  const std::string name;
  Tasks tasks;

  std::mutex mu;  // guards the four below
  bool closing = false;
  bool candidatesDone = false;
  std::vector<Candidate> candidates;
  std::shared_ptr<Connection> connection;

  WaitGroup candidatesWg;  // one count until the candidate wait ends
  std::atomic<bool> candidatesOnce{false};
  CandidateChan ch{0};  // remote candidates in
  std::shared_ptr<utils::SharedResource> candidatesIn;
};

namespace {

std::shared_ptr<PeerImpl> Start(const std::string& name, bool isMaster, const StunServer& stun,
                                const std::optional<StunServer>& turn, int turnProxyPort,
                                const SessionSecret& sessionSecret,
                                const std::vector<UDPAddr>& addrs, Clock& clock) {
  auto impl = std::make_shared<PeerImpl>(name, clock);
  const Tasks& tasks = impl->tasks;
  WorkerLinks links = WorkerLinks::New();
  std::vector<CandidateChan> broadcast;
  for (const auto& addr : addrs) {
    // The copy shares the result channels and wait groups with the other workers; only the input
    // channel is replaced, so that every worker receives every remote candidate.
    WorkerLinks l = links;
    l.candidateInChan = CandidateChan(0);
    broadcast.push_back(l.candidateInChan);
    NewStunWorker(addr, stun, sessionSecret, l, tasks);
  }
  if (turn) {
    WorkerLinks l = links;
    l.candidateInChan = CandidateChan(0);
    broadcast.push_back(l.candidateInChan);
    NewTurnWorker(impl->String(), *turn, sessionSecret, l, turnProxyPort, tasks);
  }
  // Closing must wait for the workers, which still send on this channel until then. The close ends
  // CollectCandidates. It is started after the workers are created, as a wait on an empty group
  // would return at once.
  tasks.Go([links] {
    links.candidatesWg->Wait();
    links.candidateResultChan.Close();
  });
  tasks.Go([links] {
    links.workerWg->Wait();
    links.connectionResultChan.Close();
  });
  tasks.Go([impl, broadcast] { impl->FanOut(broadcast); });
  // The weak pointer keeps a pending timer from holding a discarded peer in memory.
  clock.AfterFunc(kCandidateWait, [weak = std::weak_ptr<PeerImpl>(impl)] {
    if (auto p = weak.lock()) p->StopCandidateWait();
  });
  tasks.Go([impl, isMaster, conns = links.connectionResultChan] {
    auto elect = [impl](const std::shared_ptr<Connection>& c) { impl->Elect(c); };
    if (isMaster)
      CollectConnectionsOnMaster(conns, impl->String(), elect, impl->tasks);
    else
      CollectConnectionsOnSlave(conns, impl->String(), elect, impl->tasks);
  });
  tasks.Go([impl, out = links.candidateResultChan] { impl->CollectCandidates(out); });
  return impl;
}

}  // namespace

Peer NewPeerOnAddrs(const std::string& name, bool isMaster, const StunServer& stun,
                    const std::optional<StunServer>& turn, int turnProxyPort,
                    const SessionSecret& sessionSecret, const std::vector<UDPAddr>& addrs,
                    Clock& clock) {
  if (name.empty()) logger::Panic("NewPeer: peer name cannot be empty");
  return Peer(Start(name, isMaster, stun, turn, turnProxyPort, sessionSecret, addrs, clock));
}

Peer NewPeer(const std::string& name, bool isMaster, const std::optional<StunServer>& stun,
             const std::optional<StunServer>& turn, int turnProxyPort,
             const SessionSecret& sessionSecret, const std::vector<std::string>& ifaceAddrs,
             const Interfaces& allowedInterfaces, Clock& clock) {
  // These checks run before any task or socket exists; the name is checked here too so that a bad
  // call ends before the interfaces are read.
  if (name.empty()) logger::Panic("NewPeer: peer name cannot be empty");
  if (!stun) logger::Panic("NewPeer: stun server cannot be nil");
  std::vector<std::string> texts;
  // Explicit addresses take precedence, and allowedInterfaces is then not consulted.
  if (ifaceAddrs.empty()) {
    texts = GetIfaceAddrs(allowedInterfaces);
  } else {
    for (const auto& a : ifaceAddrs) texts.push_back(a + "/0");
  }
  std::set<std::string> seen;
  std::vector<UDPAddr> addrs;
  for (const auto& t : texts) {
    // Empty text must not reach UdpFromString, which would end the process. Duplicates are found
    // by text, before parsing, and would otherwise give two workers on one address.
    if (t.empty() || !seen.insert(t).second) continue;
    if (auto a = UdpFromString(t)) addrs.push_back(*a);
  }
  return NewPeerOnAddrs(name, isMaster, *stun, turn, turnProxyPort, sessionSecret, addrs, clock);
}

std::pair<std::vector<Candidate>, bool> Peer::GetCandidates() const {
  if (!impl_) logger::Panic("GetCandidates: Peer is nil, no sense in getting candidates for it");
  // The wait comes before the lock, because the collector needs mu to add candidates. After a
  // timeout the flag is false and the list may still grow, so a later call can return more.
  impl_->candidatesWg.Wait();
  std::lock_guard l(impl_->mu);
  return {impl_->candidates, impl_->candidatesDone};
}

Error Peer::AddCandidates(const std::vector<Candidate>* candidates) const {
  if (!candidates) {
    logger::Warning("AddCandidates: candidates are nil, adding nothing...");
    return {};
  }
  if (candidates->empty()) return {};
  Error err;
  impl_->candidatesIn->TryUse([&] {
    for (const auto& c : *candidates) {
      // Stops at the first candidate without an IP: with a bad second of three, the first has
      // already been sent and the third is not.
      if (c.Addr.ip.empty()) {
        err = NewError("AddCandidates: Passed a candidate with nil addr");
        logger::Warning(err.Message());
        return;
      }
      impl_->ch.Send(c);
    }
  });
  return err;
}

std::shared_ptr<Connection> Peer::GetConnection() const {
  std::lock_guard l(impl_->mu);
  // The move leaves null behind, so the connection is handed out once, and from then on the caller
  // must close it, not Peer::Close.
  return std::move(impl_->connection);
}

// Ends the input of remote candidates first, outside the lock. A repeated call finds closing set
// and returns. The tasks are not waited for here; WaitTasks does that.
void Peer::Close() const {
  impl_->candidatesIn->Close();
  std::lock_guard l(impl_->mu);
  if (impl_->closing) return;
  impl_->closing = true;
  if (impl_->connection) {
    impl_->connection->Close();
    impl_->connection = nullptr;
  }
}

std::string Peer::String() const {
  return impl_->String();
}

bool Peer::WaitTasks(Duration limit) const {
  return impl_->tasks.Wait(limit);
}

}  // namespace tv::peerlink::wayspan
