#include "peer-link/wayspan/stun_worker.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "peer-link/logger/log.h"
#include "peer-link/wayspan/nomination.h"
#include "peer-link/wayspan/socket.h"

namespace tv::peerlink::wayspan {
namespace {

// Reads and discards a queue until it is closed, so that the peer's fan-out never blocks on a
// worker that has nothing to do.
void DrainCandidates(const CandidateChan& ch, const Tasks& tasks) {
  tasks.Go([ch] { ch.Drain(); });
}

class StunWorker : public std::enable_shared_from_this<StunWorker> {
 public:
  StunWorker(std::shared_ptr<Protocol> proto, StunServer server, WorkerLinks links, Tasks tasks)
      : proto_(std::move(proto)),
        server_(std::move(server)),
        links_(std::move(links)),
        tasks_(std::move(tasks)) {
    std::tie(workersCtx_, cancelWorkers_) = WithCancel(Context::Background(tasks_.clock()));
  }

  void Run() {
    // Listening before gathering: the candidates go out only once checks to them are heard.
    auto [wildcard, cancelWildcard] = proto_->NewListener(std::nullopt, kPeerRealm);
    Go([self = shared_from_this()] { self->Gather(); });
    Go([self = shared_from_this(), wildcard = wildcard] {
      while (auto m = wildcard.Recv()) self->AddCandidate(m->addr, *m);
    });
    while (auto c = links_.candidateInChan.Recv()) AddCandidate(c->Addr, std::nullopt);
    cancelWildcard();
    cancelWorkers_();
    workersWg_->Wait();
    if (refused_ > 0)
      logger::Noticef("STUN worker %v: ignored %d remote addresses beyond the first %d",
                      proto_->LocalAddr(), refused_, kMaxRemoteAddrs);
    proto_->DeleteRef();
    links_.workerWg->Done();
  }

 private:
  // A task of this worker: counted in the worker's group and in the peer's.
  void Go(std::function<void()> fn) {
    workersWg_->Add(1);
    tasks_.Go([wg = workersWg_, fn = std::move(fn)] {
      fn();
      wg->Done();
    });
  }

  void Gather() {
    links_.candidateResultChan.Send(Candidate{std::string(kCandidateIface), proto_->LocalAddr()});
    auto [result, cancel] =
        proto_->NewRequest(server_.Addr, kStunServerAttempts, NewBindRequest({}));
    std::optional<StunMessage> m;
    if (Select(OnRecv(result, m), OnDone(workersCtx_)) == 1) cancel();
    if (m && m->msg.type == stun::kBindingSuccess) {
      if (auto mapped = stun::GetXorAddress(m->msg, stun::kAttrXorMappedAddress); mapped.ok())
        links_.candidateResultChan.Send(Candidate{std::string(kCandidateReflex), *mapped});
    }
    links_.candidatesWg->Done();
  }

  void AddCandidate(const UDPAddr& addr, const std::optional<StunMessage>& req) {
    std::lock_guard l(mu_);
    std::string key = addr.String();
    if (auto it = listeners_.find(key); it != listeners_.end()) {
      // A check that came in through the wildcard listener just before its address was taken
      // up goes to that address's check, as if its own listener had caught it, instead of
      // being left to a retransmission half a second later.
      if (req) it->second.TrySend(*req);
      return;
    }
    if (listeners_.size() >= kMaxRemoteAddrs) {
      if (refused_++ == 0)
        logger::Warningf(
            "STUN worker %v: more than %d remote addresses; ignoring %v and later ones",
            proto_->LocalAddr(), kMaxRemoteAddrs, addr);
      return;
    }
    // The address's listener is in place before this returns: from now on the address's
    // requests skip the wildcard listener, which would ignore them as taken up, so none is left
    // unanswered while the check's task starts.
    auto [listener, cancelListener] = proto_->NewListener(addr, kPeerRealm);
    listeners_.emplace(key, listener);
    Go([proto = proto_, addr, req, listener = listener, cancelListener = cancelListener,
        out = links_.connectionResultChan, ctx = workersCtx_, tasks = tasks_] {
      ConnectStunCandidate(proto, addr, req, listener, cancelListener, out, ctx, tasks);
    });
  }

  std::shared_ptr<Protocol> proto_;
  StunServer server_;
  WorkerLinks links_;
  Tasks tasks_;
  Context workersCtx_ = Context::Background();
  CancelFunc cancelWorkers_;
  std::shared_ptr<WaitGroup> workersWg_ = std::make_shared<WaitGroup>();
  std::mutex mu_;
  // The remote addresses taken up, each with its check's listener.
  std::map<std::string, StunMessageChan> listeners_;
  int64_t refused_ = 0;
};

}  // namespace

WorkerLinks WorkerLinks::New() {
  return WorkerLinks{CandidateChan(0), CandidateChan(0), ConnectionChan(0),
                     std::make_shared<WaitGroup>(), std::make_shared<WaitGroup>()};
}

void NewStunWorker(const UDPAddr& localAddr, const StunServer& server,
                   const SessionSecret& sessionSecret, const WorkerLinks& links,
                   const Tasks& tasks) {
  UDPAddr bind = localAddr;
  bind.port = 0;
  auto fd = ListenUDP(bind, SetSocketOptions);
  if (!fd) {
    DrainCandidates(links.candidateInChan, tasks);
    return;
  }
  links.workerWg->Add(1);
  links.candidatesWg->Add(1);
  tasks.Go([fd = *fd, server, sessionSecret, links, tasks] {
    auto proto = Protocol::New(fd, server, tasks.clock());
    WatchSocket(proto, tasks);
    proto->NewAuthRealm(kPeerRealm, sessionSecret);
    std::make_shared<StunWorker>(proto, server, links, tasks)->Run();
  });
}

void ConnectStunCandidate(const std::shared_ptr<Protocol>& proto, const UDPAddr& addr,
                          const std::optional<StunMessage>& req, const StunMessageChan& listener,
                          const CancelProtocol& cancelListener,
                          const ConnectionChan& connectionResultChan, const Context& ctx,
                          const Tasks& tasks) {
  auto [result, cancelCheck] =
      proto->NewRequest(addr, kCheckAttempts, NewBindRequest({}), {NewRequestRealm(kPeerRealm)});
  // The answer follows the check on the wire, so the other side has this side's check in hand
  // before it can start a nomination, which this side ignores until its check has succeeded.
  if (req && !NominationWait(*req)) AnswerBinding(*proto, *req);
  if (!AwaitCheck(*proto, result, listener, ctx)) {
    cancelListener();
    cancelCheck();
    return;
  }
  auto [slaveCtx, slaveCancel] = WithCancel(Context::Background(tasks.clock()));
  auto conn = std::make_shared<StunConnection>(proto, tasks, proto->LocalAddr(), addr, 0,
                                               Chan<Unit>(), slaveCancel);
  connectionResultChan.Send(conn);
  HandleSlaveNomination(proto, conn, listener, cancelListener, slaveCtx, tasks);
  HandleMasterNomination(proto, conn, addr, tasks);
}

}  // namespace tv::peerlink::wayspan
