/*
 * Gets a relayed address from a TURN server and turns checks that arrive through it into usable
 * paths. NewTurnWorker opens the socket and starts a task in which Run allocates, offers the
 * candidate and asks for permissions, while Accept gives each new peer a channel and a
 * ConnectTurnCandidate task. A path that passes its check goes to the election, and
 * HandleTurnProxy relays for it once it is activated. Tasks hold counted references on the shared
 * protocol, and paths register as users of the allocation, so both can outlive the worker.
 * References are taken before a task starts, and dropped after its last use of the socket.
 */
#include "peer-link/wayspan/turn.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "kit/format.h"
#include "peer-link/logger/log.h"
#include "peer-link/utils/shared_resource.h"
#include "peer-link/wayspan/nomination.h"
#include "peer-link/wayspan/socket.h"

namespace tv::peerlink::wayspan {
namespace {

using Allocation = std::shared_ptr<utils::SharedResource>;

// Errors that an ICMP message about an earlier send leaves on a connected UDP socket (the
// tunnel was not listening yet): they say nothing about the socket itself.
bool IsIcmpError(int err) {
  return err == ECONNREFUSED || err == ECONNRESET || err == EHOSTUNREACH || err == ENETUNREACH;
}

// The local end of a relay: a UDP socket connected to 127.0.0.1 and the tunnel's port. Shutdown
// wakes a blocked read; the handle closes when its last holder lets go.
class RelaySocket {
 public:
  // Returns null on failure, with the descriptor closed. The port is narrowed to 16 bits before it
  // is checked, so 65537 would become 1; the range test stands ahead of connect and stops that.
  static std::shared_ptr<RelaySocket> Open(int proxyPort) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(proxyPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (proxyPort <= 0 || proxyPort > 65535 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return nullptr;
    }
    // Connecting made the kernel choose a local port. The tunnel sees this address as the far end
    // of the path, so a relay without it is of no use.
    auto local = LocalAddr(fd);
    if (!local) {
      close(fd);
      return nullptr;
    }
    return std::shared_ptr<RelaySocket>(new RelaySocket(fd, *local));
  }
  ~RelaySocket() { close(fd_); }

  const UDPAddr& local() const { return local_; }
  // The first call wakes the reader and later ones do nothing. The descriptor stays open until the
  // destructor, so its number cannot be reused under a task still in recv or send.
  void Shutdown() {
    if (!shut_.exchange(true)) shutdown(fd_, SHUT_RDWR);
  }
  // One datagram from the tunnel; nothing once the socket is shut down or broken.
  std::optional<Bytes> Read() {
    for (;;) {
      // A new buffer for each datagram, because the returned Bytes keeps sharing it after this
      // call.
      auto buf = std::make_shared<std::vector<uint8_t>>(kBufferSize);
      // MSG_TRUNC makes recv report the datagram's full length even when it did not fit, which
      // lets the size test below drop it instead of passing on a cut payload.
      ssize_t n = recv(fd_, buf->data(), buf->size(), MSG_TRUNC);
      // Tested before `n`: recv on a shut socket can return 0, which would otherwise pass for an
      // empty datagram.
      if (shut_) return std::nullopt;
      if (n < 0) {
        if (errno == EINTR || IsIcmpError(errno)) continue;
        return std::nullopt;
      }
      if (static_cast<size_t>(n) > buf->size()) continue;  // longer than a relayed frame
      return Bytes{buf, 0, static_cast<size_t>(n)};
    }
  }
  // Does not block: if the socket cannot take the datagram at once it is lost, as any UDP datagram
  // may be, and the sender is not told.
  void Write(const Bytes& b) {
    auto s = b.span();
    [[maybe_unused]] ssize_t n = send(fd_, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }

 private:
  RelaySocket(int fd, UDPAddr local) : fd_(fd), local_(std::move(local)) {}
  int fd_;
  UDPAddr local_;
  std::atomic<bool> shut_{false};
};

// Waits for a request's result or the end of `ctx` (which cancels the request).
std::optional<StunMessage> AwaitResult(const StunMessageChan& result, const CancelProtocol& cancel,
                                       const Context& ctx) {
  // Index 1 means that the context ended first. Otherwise `m` is the response, or empty if the
  // request ended without one.
  std::optional<StunMessage> m;
  if (Select(OnRecv(result, m), OnDone(ctx)) == 1) {
    cancel();
    return std::nullopt;
  }
  return m;
}

// Blocks until the server answers, the attempts run out or `ctx` ends; anything but a success
// response counts as failure. Serves both the first binding and the later renewals.
bool CreateChannelBind(Protocol& proto, const StunServer& server, Channel channel,
                       const UDPAddr& peerAddr, const Context& ctx) {
  auto [result, cancel] = proto.NewRequest(
      server.Addr, kTurnAttempts,
      {stun::kChannelBindRequest, stun::ChannelNumber(channel), stun::XorPeerAddress(peerAddr)});
  auto m = AwaitResult(result, cancel, ctx);
  return m && m->msg.type == stun::kChannelBindSuccess;
}

// Zero stands for every kind of failure, including a success response without a lifetime, and it
// ends the caller's keep-alive loop.
Duration RefreshAllocation(Protocol& proto, const StunServer& server, const Context& ctx) {
  auto [result, cancel] = proto.NewRequest(server.Addr, kTurnAttempts, {stun::kRefreshRequest});
  auto m = AwaitResult(result, cancel, ctx);
  if (!m || m->msg.type != stun::kRefreshSuccess) return Duration::zero();
  return stun::GetLifetime(m->msg).value_or(Duration::zero());
}

// Both counts go up before the task starts, so that a wait on `wg` cannot miss it. The port is
// sent as 0 since a TURN permission covers an IP address whatever the port. The outcome is not
// used: without the permission, that peer's checks simply do not come through.
void CreateTurnPermission(const std::shared_ptr<Protocol>& proto, const StunServer& server,
                          const std::vector<uint8_t>& peerIp, const std::shared_ptr<WaitGroup>& wg,
                          const Context& ctx, const Tasks& tasks) {
  wg->Add(1);
  proto->AddRef();
  tasks.Go([proto, server, peerIp, wg, ctx] {
    auto [result, cancel] = proto->NewRequest(
        server.Addr, kTurnAttempts,
        {stun::kCreatePermissionRequest, stun::XorPeerAddress(UDPAddr{peerIp, 0})});
    AwaitResult(result, cancel, ctx);
    wg->Done();
    proto->DeleteRef();
  });
}

// Ends the allocation on the server (a Refresh with LIFETIME 0) instead of leaving it, and the
// relay port it holds, until it expires: repeated attempts would otherwise run into the user's
// allocation quota.
void ReleaseAllocation(Protocol& proto, const StunServer& server) {
  // A single attempt, but its end is awaited, so the caller's protocol reference keeps the socket
  // open while the request is under way.
  auto [result, cancel] =
      proto.NewRequestEx(server.Addr, 1, {stun::kRefreshRequest, stun::Lifetime(Duration::zero())});
  result.Recv();
}

// Copied into each task of a path; the copies share the protocol and the allocation. Accept fills
// in the channel and the peer address.
struct TurnPath {
  std::shared_ptr<Protocol> proto;
  StunServer server;
  Channel channel = 0;
  UDPAddr peerAddr;
  Allocation allocation;
  Tasks tasks;
};

// The caller must already have added a user to the allocation; `end` removes it. The task sleeps
// until the path is activated, then copies datagrams from the tunnel to the channel until the
// relay is shut down.
void HandleTurnProxy(const TurnPath& p, std::shared_ptr<RelaySocket> relay, Chan<Unit> activateChan,
                     CancelProtocol cancelExistingListener) {
  p.proto->AddRef();
  p.tasks.Go([p, relay, activateChan, cancelExistingListener] {
    auto end = [&] {
      relay->Shutdown();
      // The user goes before the protocol reference, because the last user's leaving can trigger
      // the release request, which still needs the socket.
      p.allocation->RemoveUser();
      p.proto->DeleteRef();
    };
    // The channel closed without an activation: the path was not chosen, and no timers or
    // listeners were started for it.
    if (!activateChan.Recv()) return end();
    cancelExistingListener();
    auto [relayCtx, cancelRelay] = WithCancel(Context::Background(p.tasks.clock()));
    // Further activations are swallowed; the closing of the channel is the stop signal. It ends
    // both keep-alive loops through the context and wakes the blocked Read below through Shutdown.
    p.tasks.Go([activateChan, cancelRelay = cancelRelay, relay] {
      while (activateChan.Recv()) {
      }
      cancelRelay();
      relay->Shutdown();
    });
    // Keeps the channel (and with it the peer's permission) and the allocation alive.
    auto keepAlive = [&p, ctx = relayCtx](Duration first, auto step) {
      p.proto->AddRef();
      // Each step returns the wait before the next one, and zero ends the loop. A failed step
      // therefore stops this renewal but does not itself shut the relay down.
      p.tasks.Go([p, ctx, first, step] {
        for (Duration next = first; next > Duration::zero();) {
          Timer t(next, p.tasks.clock());
          std::optional<TimePoint> fired;
          if (Select(OnRecv(t.C(), fired), OnDone(ctx)) == 1) break;
          next = step(ctx);
        }
        p.proto->DeleteRef();
      });
    };
    // Waits 60 s, then 240 s after each success. That stays below the 300 s a TURN permission
    // lasts, which a channel binding renews too.
    keepAlive(kFirstRebind, [p](const Context& ctx) {
      return CreateChannelBind(*p.proto, p.server, p.channel, p.peerAddr, ctx) ? kRebindInterval
                                                                               : Duration::zero();
    });
    // The lifetime granted with the allocation is not kept, so the first refresh comes after a
    // fixed 10 s and learns it. A grant of 600 s then puts the next one 540 s later.
    keepAlive(kFirstRefresh, [p](const Context& ctx) {
      Duration lifetime = RefreshAllocation(*p.proto, p.server, ctx);
      return lifetime > Duration::zero() ? NextRefresh(lifetime) : Duration::zero();
    });
    auto [bytes, cancelBytes] = p.proto->NewBinaryChannelListener(p.server.Addr, p.channel);
    p.tasks.Go([bytes = bytes, relay] {
      while (auto b = bytes.Recv()) relay->Write(*b);
    });
    while (auto b = relay->Read()) p.proto->SendBinary(p.server.Addr, std::move(*b), p.channel);
    // Reached once Read returns nothing. Dropping the listener lets the task that writes to the
    // tunnel finish.
    cancelBytes();
    end();
  });
}

// Checks one peer's path in a task of its own and, on success, hands it to the election. `wg`
// covers just this checking phase, so the worker's wait does not last as long as an established
// path.
void ConnectTurnCandidate(const TurnPath& p, StunMessage initialMsg,
                          const ConnectionChan& connectionResultChan, int proxyPort,
                          const std::shared_ptr<WaitGroup>& wg, const Context& ctx) {
  wg->Add(1);
  p.proto->AddRef();
  p.tasks.Go([p, initialMsg, connectionResultChan, proxyPort, wg, ctx] {
    auto done = [&] {
      wg->Done();
      p.proto->DeleteRef();
    };
    // The binding comes first because both the answer to the peer and our own check travel over
    // the channel.
    if (!CreateChannelBind(*p.proto, p.server, p.channel, p.peerAddr, ctx)) return done();
    // Listening starts before anything is sent, so that a quick reaction from the peer finds its
    // listener.
    auto [listener, cancelListener] =
        p.proto->NewChannelListener(p.server.Addr, kPeerRealm, p.channel);
    AnswerBinding(*p.proto, initialMsg);
    auto [result, cancelCheck] = p.proto->NewRequestWithChannel(
        p.server.Addr, kTurnAttempts, p.channel, NewBindRequest({}), {NewRequestRealm(kPeerRealm)});
    bool ok = AwaitCheck(*p.proto, result, listener, ctx);
    cancelCheck();
    std::shared_ptr<RelaySocket> relay;
    if (ok) relay = RelaySocket::Open(proxyPort);
    // AddUser is tried last, so a failed check or socket leaves no user behind. If it refuses, the
    // path is dropped and the relay socket closes with its last holder.
    if (!relay || !p.allocation->AddUser()) {
      cancelListener();
      return done();
    }
    // Both ends are on loopback: the connection's local address is the tunnel's port, its remote
    // address the relay socket to which the tunnel sends.
    UDPAddr local{{127, 0, 0, 1}, static_cast<uint16_t>(proxyPort)};
    Chan<Unit> activate(0);
    // Built on the background context, not on `ctx`, which Run cancels when the worker ends: an
    // established path must survive that.
    auto [slaveCtx, slaveCancel] = WithCancel(Context::Background(p.tasks.clock()));
    auto conn = std::make_shared<StunConnection>(p.proto, p.tasks, local, relay->local(), p.channel,
                                                 activate, slaveCancel);
    connectionResultChan.Send(conn);
    HandleSlaveNomination(p.proto, conn, listener, cancelListener, slaveCtx, p.tasks);
    HandleMasterNomination(p.proto, conn, p.server.Addr, p.tasks);
    HandleTurnProxy(p, relay, activate, cancelListener);
    done();
  });
}

class TurnWorker : public std::enable_shared_from_this<TurnWorker> {
 public:
  TurnWorker(std::string peerStr, std::shared_ptr<Protocol> proto, StunServer server,
             WorkerLinks links, int proxyPort, Tasks tasks)
      : peerStr_(std::move(peerStr)),
        proto_(std::move(proto)),
        server_(std::move(server)),
        links_(std::move(links)),
        proxyPort_(proxyPort),
        tasks_(std::move(tasks)) {}

  void Run() {
    auto relayed = Allocate();
    if (!relayed) {
      // Gathering is reported as over before the drain, which lasts until the peer closes the
      // queue; the other order would hold up whoever waits for candidates.
      proto_->DeleteRef();
      links_.candidatesWg->Done();
      links_.candidateInChan.Drain();
      links_.workerWg->Done();
      return;
    }
    auto proto = proto_;
    auto server = server_;
    // Owns copies of what the release needs, since it may run from a path's task after Run has
    // returned.
    auto allocation =
        utils::NewSharedResource([proto, server] { ReleaseAllocation(*proto, server); });
    auto [ctx, cancel] = WithCancel(Context::Background(tasks_.clock()));
    auto wg = std::make_shared<WaitGroup>();
    auto [listener, cancelListener] = proto_->NewListener(server_.Addr, kPeerRealm);
    TurnPath base{proto_, server_, 0, {}, allocation, tasks_};
    wg->Add(1);
    tasks_.Go([self = shared_from_this(), base, listener = listener, wg, ctx = ctx] {
      self->Accept(base, listener, wg, ctx);
      wg->Done();
    });
    // Offered once the checks that come to it are listened for.
    links_.candidateResultChan.Send(Candidate{std::string(kCandidateTurn), *relayed});
    links_.candidatesWg->Done();
    // Candidates that came in during the allocation were just stored, as a permission needs an
    // allocation to belong to.
    for (const auto& [ip, c] : candidates_)
      if (c.Type == kCandidateReflex)
        CreateTurnPermission(proto_, server_, c.Addr.ip, wg, ctx, tasks_);
    while (auto c = links_.candidateInChan.Recv())
      if (Filter(*c) && c->Type == kCandidateReflex)
        CreateTurnPermission(proto_, server_, c->Addr.ip, wg, ctx, tasks_);
    // The order matters: Accept stops taking peers, pending requests are cancelled, and the wait
    // lets each check either register its path as a user or give up. Only then is the worker's
    // hold on the allocation closed, with the protocol reference still held for a release.
    cancelListener();
    cancel();
    wg->Wait();
    allocation->Close();
    proto_->DeleteRef();
    links_.workerWg->Done();
  }

 private:
  // The allocation, taking remote candidates meanwhile. Nothing on failure.
  std::optional<UDPAddr> Allocate() {
    // Protocol number 17 is UDP, the transport wanted between the server and the peers.
    auto [result, cancel] = proto_->NewRequestEx(
        server_.Addr, kTurnAttempts,
        {stun::kAllocateRequest, stun::RequestedTransport(17), stun::DontFragment()});
    RequestResult r;
    for (;;) {
      std::optional<RequestResult> got;
      std::optional<Candidate> c;
      if (Select(OnRecv(result, got), OnRecv(links_.candidateInChan, c)) == 0) {
        r = got ? std::move(*got) : RequestResult{std::nullopt, ErrOperationCancelled()};
        break;
      }
      // An empty `c` means that the queue was closed.
      if (c) {
        Filter(*c);
        continue;
      }
      // The peer is closing before the allocation's result.
      cancel();
      // A success response may have crossed the cancellation. The server then holds an allocation
      // that nobody will use, so it is given back.
      if (auto late = result.Recv(); late && late->msg && GetRelayedAddr(late->msg))
        ReleaseAllocation(*proto_, server_);
      return std::nullopt;
    }
    std::optional<UDPAddr> relayed;
    if (r.msg && r.msg->msg.type == stun::kAllocateSuccess) relayed = GetRelayedAddr(r.msg);
    if (relayed) return relayed;
    // A cancelled request is an ordinary shutdown and is not logged.
    if (r.err.Is(ErrOperationCancelled())) return std::nullopt;
    std::string why = r.err.Message();
    if (r.msg) {
      // The server's reason phrase is outside text: only its code goes into the log.
      if (auto code = stun::GetErrorCode(r.msg->msg); code.ok())
        why = Sprintf("error %d", code->code);
    }
    logger::Noticef("%v: TURN allocation failed: %v", peerStr_, why);
    return std::nullopt;
  }

  // Whether a remote candidate is taken up: a new IP, not relayed, not private, and of the
  // server's address family.
  bool Filter(const Candidate& c) {
    std::string key = c.Addr.IPString();
    if (candidates_.count(key) || c.Type == kCandidateTurn || IsPrivate(c.Addr.ip) ||
        c.Addr.IsV4() != server_.Addr.IsV4() || c.Addr.ip.empty())
      return false;
    candidates_[key] = c;
    return true;
  }

  // Runs until the listener is cancelled. Peers are told apart by IP and port, and entries are not
  // removed, so a channel number is not given out twice and a peer whose check failed is not tried
  // again by this worker.
  void Accept(const TurnPath& base, const StunMessageChan& listener,
              const std::shared_ptr<WaitGroup>& wg, const Context& ctx) {
    std::map<std::string, UDPAddr> peers;
    Channel next = kFirstChannel;
    while (auto m = listener.Recv()) {
      if (peers.size() >= kMaxTurnPeers || m->msg.type != stun::kDataIndication) continue;
      auto peerAddr = stun::GetXorAddress(m->msg, stun::kAttrXorPeerAddress);
      auto inner = m->DecodeDataIndication();
      if (!peerAddr.ok() || !inner || !IsBindingRequest(*inner)) continue;
      // A retransmitted check that arrives before its channel is confirmed is not a new peer.
      if (!peers.emplace(peerAddr->String(), *peerAddr).second) continue;
      // The inner message is readdressed to the server and the new channel, so that the answer to
      // it goes back through the relay.
      inner->addr = server_.Addr;
      inner->channel = next;
      TurnPath p = base;
      p.channel = next++;
      p.peerAddr = *peerAddr;
      ConnectTurnCandidate(p, *inner, links_.connectionResultChan, proxyPort_, wg, ctx);
    }
  }

  std::string peerStr_;
  std::shared_ptr<Protocol> proto_;
  StunServer server_;
  WorkerLinks links_;
  int proxyPort_;
  Tasks tasks_;
  std::map<std::string, Candidate> candidates_;  // by IP text; used by the worker task only
};

}  // namespace

bool IsPrivate(const std::vector<uint8_t>& ip) {
  std::vector<uint8_t> v4 = ip;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 16 && std::equal(ip.begin(), ip.begin() + 12, kMapped))
    v4.assign(ip.begin() + 12, ip.end());
  if (v4.size() != 4) return false;
  return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) || (v4[0] == 192 && v4[1] == 168);
}

std::optional<UDPAddr> GetRelayedAddr(const std::optional<StunMessage>& m) {
  if (!m) return std::nullopt;
  auto a = stun::GetXorAddress(m->msg, stun::kAttrXorRelayedAddress);
  if (!a.ok()) return std::nullopt;
  return *a;
}

Duration NextRefresh(Duration lifetime) {
  // Worked in Duration's own fine unit, so dividing first loses no visible precision: 61 s gives
  // 0.61 s, then 54.9 s.
  return std::max(lifetime, kMinRefreshLifetime) / 100 * 90;
}

void NewTurnWorker(const std::string& peerStr, const StunServer& server,
                   const SessionSecret& sessionSecret, const WorkerLinks& links, int proxyPort,
                   const Tasks& tasks) {
  UDPAddr any;
  // The wildcard address in the server's family, 4 or 16 zero bytes, so that the socket can reach
  // it.
  any.ip.assign(server.Addr.IsV6() ? 16 : 4, 0);
  auto fd = ListenUDP(any, nullptr);
  if (!fd) {
    // Without a socket there is no worker to wait for, hence no wait group is touched, but the
    // queue is still emptied so that the peer's sends do not block.
    tasks.Go([ch = links.candidateInChan] { ch.Drain(); });
    return;
  }
  // Counted here and not in the task, so that a caller who waits right after this function returns
  // does not find zero.
  links.workerWg->Add(1);
  links.candidatesWg->Add(1);
  tasks.Go([peerStr, fd = *fd, server, sessionSecret, links, proxyPort, tasks] {
    auto proto = Protocol::New(fd, server, tasks.clock());
    WatchSocket(proto, tasks);
    proto->NewAuthRealm(kPeerRealm, sessionSecret);
    // Run blocks this task for the worker's whole life. The worker must be owned by a shared_ptr
    // because Run calls shared_from_this for the Accept task.
    std::make_shared<TurnWorker>(peerStr, proto, server, links, proxyPort, tasks)->Run();
  });
}

}  // namespace tv::peerlink::wayspan
