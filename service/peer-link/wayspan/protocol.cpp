/*
 * Runs STUN transactions, listeners and raw sends over one UDP socket with two tasks. ReaderTask
 * turns datagrams into Packets for EventLoop, which gives them to a transaction by ID or to a
 * listener by channel or source address. The public methods do not touch the loop's state: they
 * post a ProtocolCtrl, which the loop handles in its own task, so its maps need no lock, and
 * answers return through channels. A realm must be registered before it is used, and the loop ends
 * when DeleteRef brings the reference count to zero.
 */
#include "peer-link/wayspan/protocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

#include "kit/format.h"
#include "peer-link/logger/limited.h"
#include "peer-link/logger/log.h"
#include "peer-link/wayspan/socket.h"

namespace tv::peerlink::wayspan {

// This and the error functions below return one static object, made at first use, so that callers
// can test for a cause with Is instead of comparing texts.
const Error& ErrOperationCancelled() {
  static const Error e = NewError("operation cancelled");
  return e;
}
const Error& ErrTransactionTimedOut() {
  static const Error e = NewError("transaction timed out");
  return e;
}
const Error& ErrServerAuth() {
  static const Error e = NewError("server authentication failed");
  return e;
}
const Error& ErrPermanentSendFailure() {
  static const Error e = NewError("permanent send failure");
  return e;
}

namespace {

const Error& ErrWriteTimeout() {
  static const Error e = NewError("i/o timeout");
  return e;
}

// A datagram as the reader passes it on: buff covers the payload behind a channel header, and
// channel is 0 for plain STUN. receivedAt is taken in the reader, so waiting for the loop does not
// lengthen the measured round trip.
struct Packet {
  Bytes buff;
  UDPAddr addr;
  Channel channel = 0;
  TimePoint receivedAt;
};

struct ProtocolSendBinary {
  Bytes bytes;
  UDPAddr addr;
  Channel channel = 0;
};

// Of the two queues one is set and the other stays nil, which decides whether the owner gets
// decoded messages or raw payload. With channel 0 and no listenAddr it takes messages that no more
// specific listener claims.
struct ProtocolListener {
  uint32_t id = 0;
  std::string realm;
  std::optional<UDPAddr> listenAddr;
  Channel channel = 0;
  StunMessageChan listener;
  BytesChan binaryListener;
};

struct CancelReq {
  stun::TransactionID id;
};
struct CancelListener {
  uint32_t id;
};
// A message sent once, outside the transactions: no retransmission and no result.
struct SendMsg {
  ProtocolRequest req;
};
struct Ref {
  int delta;
};

class TransactionBuilderMsgValidator;
struct StunAuthWithRealm {
  std::shared_ptr<TransactionBuilderMsgValidator> auth;
  std::string realm;
};

}  // namespace

// Exactly one alternative is set.
struct ProtocolCtrl {
  // A new kind of message needs an alternative here and a Handle overload in EventLoop, since
  // std::visit compiles only if every alternative is covered.
  std::variant<ProtocolRequest, ProtocolSendBinary, SendMsg, CancelReq, ProtocolListener,
               CancelListener, StunAuthWithRealm, Ref>
      v;
};

// State shared by the handles, the loop, the reader and the helper tasks. Tasks hold it by
// shared_ptr, so it outlives the Protocol objects until the last task ends.
struct Protocol::Shared {
  int fd = -1;
  int wake_fd = -1;  // wakes the reader at shutdown
  Clock* clock = nullptr;
  StunServer server;
  UDPAddr localAddr;
  // With capacity 0 a post is handed over rather than stored. The loop must therefore not post to
  // itself: it would wait for its own receive.
  Chan<ProtocolCtrl> ch{0};
  std::atomic<uint32_t> id{0};
  // Lines about what others send that is refused.
  std::optional<logger::LimitedLog> refused;
  // Lines about datagrams that could not be sent and that no transaction counts.
  std::optional<logger::LimitedLog> unsent;
  // closedWg is done once the socket is closed; tasks also counts the loop, the reader and the
  // helpers, and can take longer.
  WaitGroup closedWg;
  WaitGroup tasks;

  // False after shutdown: the queue is closed and nobody acts on the message any more.
  bool Post(ProtocolCtrl c) { return ch.Send(std::move(c)); }
};

namespace {

// An open request. time is when it is next due, sendTime when it was last sent. attempts counts
// sends, less one given back after a first challenge. sendErrors adds up over the whole life and
// is not reset by a successful write.
struct Transaction {
  ProtocolRequest request;
  std::vector<uint8_t> buffer;  // empty until built, or after a reset
  TimePoint time;
  int maxAttempts = 0;
  int attempts = 0;
  int nonceRetries = 0;
  TimePoint sendTime;
  int sendErrors = 0;
};

// One authentication scheme: BuildTransaction supplies what outgoing messages need, ValidateMsg
// judges incoming ones. The loop keeps one per realm name and picks it by the realm of the
// transaction or listener.
class TransactionBuilderMsgValidator {
 public:
  virtual ~TransactionBuilderMsgValidator() = default;
  // The attributes this variant appends to the request's own setters.
  virtual std::vector<stun::Setter> BuildTransaction(const Transaction& t) const = 0;
  virtual bool ValidateMsg(const StunMessage& m) const = 0;
};

class StunNoAuth : public TransactionBuilderMsgValidator {
 public:
  std::vector<stun::Setter> BuildTransaction(const Transaction&) const override { return {}; }
  bool ValidateMsg(const StunMessage&) const override { return true; }
};

// Long-term credentials (RFC 5389 section 15.4).
class StunDefaultAuth : public TransactionBuilderMsgValidator {
 public:
  StunDefaultAuth(std::vector<stun::Setter> opts, stun::Integrity integrity)
      : opts_(std::move(opts)), integrity_(std::move(integrity)) {}
  std::vector<stun::Setter> BuildTransaction(const Transaction& t) const override {
    // A message in a channel travels through the relay to the other side, so the credentials meant
    // for the server are left out.
    if (t.request.channel != 0) return {};
    return opts_;
  }
  bool ValidateMsg(const StunMessage& m) const override {
    // Counterpart of BuildTransaction, which adds no integrity in a channel. CheckIntegrity
    // returns an error, so the negation means that the check succeeded.
    return m.channel != 0 || !stun::CheckIntegrity(m.msg, integrity_);
  }

 private:
  std::vector<stun::Setter> opts_;
  stun::Integrity integrity_;
};

// Signs and checks with the key that NewAuthRealm makes from the session secret, in channels as
// well as outside them.
class StunAuth : public TransactionBuilderMsgValidator {
 public:
  StunAuth(std::vector<stun::Setter> opts, stun::Integrity integrity)
      : opts_(std::move(opts)), integrity_(std::move(integrity)) {}
  std::vector<stun::Setter> BuildTransaction(const Transaction&) const override { return opts_; }
  bool ValidateMsg(const StunMessage& m) const override {
    return !stun::CheckIntegrity(m.msg, integrity_);
  }

 private:
  std::vector<stun::Setter> opts_;
  stun::Integrity integrity_;
};

struct Listener {
  std::string addr;  // text of the remote address; empty = any source
  Channel channel = 0;
  std::string realm;
  StunMessageChan ch;
  BytesChan binCh;
};

// Receive errors that an ICMP message about an earlier send leaves on a UDP socket: they say
// nothing about the socket itself, so the reader skips them.
bool IsIcmpError(int err) {
  return err == ECONNREFUSED || err == ECONNRESET || err == EHOSTUNREACH || err == ENETUNREACH;
}

// The reader can wait in two places, so stopping it takes two signals: wake_fd ends the poll, and
// the closed stop channel ends a hand-over that the loop no longer takes. On leaving it closes
// packets, which tells the loop that no datagram follows, and then done, on which Shutdown waits.
void ReaderTask(std::shared_ptr<Protocol::Shared> s, Chan<Packet> packets, Chan<Unit> stop,
                Chan<Unit> done) {
  for (;;) {
    pollfd fds[2] = {{s->fd, POLLIN, 0}, {s->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logger::Warningf("UDP read on %v failed: %v", s->localAddr, ErrnoError("poll", errno));
      break;
    }
    if (fds[1].revents != 0) break;
    // A fresh buffer per datagram, because the Packet shares it instead of copying; whoever keeps
    // the Bytes keeps the whole buffer alive.
    auto buf = std::make_shared<std::vector<uint8_t>>(kReceiveBufferSize);
    sockaddr_storage from;
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes recvfrom return the full length of a datagram that did not fit, which the
    // size check below relies on. MSG_DONTWAIT prevents blocking here, where wake_fd could not end
    // the wait.
    ssize_t n = recvfrom(s->fd, buf->data(), buf->size(), MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || IsIcmpError(errno)) continue;
      logger::Warningf("UDP read on %v failed: %v", s->localAddr, ErrnoError("recvfrom", errno));
      break;
    }
    if (n == 0) continue;
    auto addr = UDPAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
    if (!addr) continue;
    // A datagram longer than the buffer cannot be received whole: refused, not truncated.
    if (static_cast<size_t>(n) > buf->size()) {
      s->refused->Noticef("Refused a datagram of %d bytes from %v: longer than %d bytes", n, *addr,
                          buf->size());
      continue;
    }
    auto parsed = ParseDatagram(std::span<const uint8_t>(buf->data(), static_cast<size_t>(n)));
    if (!parsed) continue;
    Packet p{Bytes{buf, parsed->offset, parsed->length}, *addr, parsed->channel, s->clock->Now()};
    std::optional<Unit> stopped;
    bool sent = false;
    if (Select(OnSend(packets, p, &sent), OnRecv(stop, stopped)) == 1 || !sent) break;
  }
  packets.Close();
  done.Close();
}

class EventLoop {
 public:
  EventLoop(std::shared_ptr<Protocol::Shared> s, Chan<Packet> packets, Chan<Unit> stop_reader,
            Chan<Unit> reader_done)
      : s_(std::move(s)),
        packets_(std::move(packets)),
        stop_reader_(std::move(stop_reader)),
        reader_done_(std::move(reader_done)) {
    // The empty name is the default realm. It must exist from the start, since Variant panics on
    // an unknown one.
    authRealms_[""] = std::make_shared<StunNoAuth>();
  }

  void Run() {
    // The next due transaction is looked up anew in each round, as the last event may have added,
    // finished or rescheduled one.
    while (refs_ > 0) {
      std::optional<stun::TransactionID> next = Earliest();
      std::optional<Packet> pkt;
      std::optional<ProtocolCtrl> ctrl;
      std::optional<TimePoint> fired;
      // A due transaction is one more ready case of the select, so a steady stream of
      // datagrams or control messages cannot postpone retransmissions and time-outs.
      Chan<TimePoint> due;
      std::optional<Timer> timer;
      if (next) {
        Duration wait = transactions_[*next].time - s_->clock->Now();
        if (wait <= Duration::zero()) {
          // Capacity 1 lets the value be stored before anyone receives, so the case is ready at
          // once. With no open transaction due stays nil and its case does not fire.
          due = Chan<TimePoint>(1);
          due.TrySend(s_->clock->Now());
        } else {
          timer.emplace(wait, *s_->clock);
          due = timer->C();
        }
      }
      int idx = Select(OnRecv(packets_, pkt), OnRecv(s_->ch, ctrl), OnRecv(due, fired));
      switch (idx) {
        case 0:
          // The reader has ended: no datagram arrives any more, everything else goes on.
          if (!pkt)
            packets_ = Chan<Packet>();
          else
            HandlePacket(*pkt);
          break;
        case 1:
          if (ctrl) HandleCtrl(std::move(*ctrl));
          break;
        case 2:
          HandleTimer(*next);
          break;
      }
    }
    Shutdown();
  }

 private:
  std::optional<stun::TransactionID> Earliest() const {
    std::optional<stun::TransactionID> best;
    TimePoint at{};
    for (const auto& [id, t] : transactions_) {
      if (!best || t.time < at) {
        best = id;
        at = t.time;
      }
    }
    return best;
  }

  // NewAuthRealm must have been handled before a request, a response or an incoming message for a
  // listener refers to the realm.
  TransactionBuilderMsgValidator& Variant(const std::string& realm) {
    auto it = authRealms_.find(realm);
    if (it == authRealms_.end()) logger::Panic("Unknown authentication realm: ", realm);
    return *it->second;
  }

  // Ends a transaction with its single result. An unknown ID is ignored, so a cancel after the
  // answer does nothing. The id may refer to the key inside the map, as it does from HandlePacket,
  // and must not be read after the erase. The result channel has room for one value, so TrySend
  // works even if nobody waits yet.
  void Finish(const stun::TransactionID& id, std::optional<StunMessage> msg, Error err) {
    auto it = transactions_.find(id);
    if (it == transactions_.end()) return;
    Chan<RequestResult> result = it->second.request.result;
    transactions_.erase(it);
    result.TrySend(RequestResult{std::move(msg), std::move(err)});
    result.Close();
  }

  // The realm's attributes go behind the request's own, because an integrity attribute covers what
  // precedes it. The setters are copied, since a reset can make the same request be built again. A
  // channel header is put around the finished message.
  std::vector<uint8_t> BuildBuffer(const Transaction& t) {
    auto& variant = Variant(t.request.realm);
    stun::Message m;
    m.transaction_id = t.request.transactionID;
    std::vector<stun::Setter> setters = t.request.setters;
    for (auto& extra : variant.BuildTransaction(t)) setters.push_back(std::move(extra));
    if (Error err = m.Build(setters)) logger::Panic("Couldn't build STUN message: ", err.Message());
    if (t.request.channel != 0) return AddChannelHeader(m.raw, t.request.channel);
    return std::move(m.raw);
  }

  // Runs in the loop, which does nothing else for up to kWriteTimeout while the socket is not
  // writable. Time-outs are logged here; other errors are left to the caller to count or log.
  Error WriteWithTimeout(std::span<const uint8_t> data, const UDPAddr& addr) {
    sockaddr_storage ss;
    socklen_t len = addr.ToSockaddr(&ss);
    if (len == 0) return NewError("write: no destination address");
    pollfd p{s_->fd, POLLOUT, 0};
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout).count());
    int r;
    do {
      r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return ErrnoError("poll", errno);
    Error err;
    if (r == 0) {
      err = ErrWriteTimeout();
    } else {
      ssize_t n;
      do {
        n = sendto(s_->fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&ss), len);
      } while (n < 0 && errno == EINTR);
      if (n >= 0) return {};
      // The socket was reported writable but did not take the datagram: treated as a time-out,
      // without a second wait.
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return ErrnoError("sendto " + addr.String(), errno);
      err = ErrWriteTimeout();
    }
    logger::Warningf("Timeout occurred during UDP write to address %v (error: %v)", addr, err);
    return err;
  }

  void SendBuffer(Transaction& t) {
    t.sendTime = s_->clock->Now();
    if (WriteWithTimeout(t.buffer, t.request.addr)) ++t.sendErrors;
  }

  // An emptied buffer is built again with the new credentials at the next send; the due times stay
  // as they are.
  void ResetTransactions(const std::string& realm) {
    for (auto& [id, t] : transactions_)
      if (t.request.realm == realm) t.buffer.clear();
  }

  // A 401 or 438 with NONCE and REALM renews the long-term credentials of the default realm.
  bool UpdateNonce(const StunMessage& m) {
    if (m.msg.type.cls != stun::MessageClass::kErrorResponse || m.channel != 0) return false;
    auto code = stun::GetErrorCode(m.msg);
    if (!code || (code->code != stun::kCodeUnauthorized && code->code != stun::kCodeStaleNonce))
      return false;
    const Auth& auth = s_->server.auth;
    // Without a user name a challenge cannot be answered. The flag makes transactions end when
    // they next come due instead of being sent again, and it stays set.
    if (auth.Username.empty()) {
      permanentAuthFailure_ = true;
      return false;
    }
    auto nonce = stun::GetText(m.msg, stun::kAttrNonce);
    auto realm = stun::GetText(m.msg, stun::kAttrRealm);
    if (!nonce || !realm) return false;
    auto key = stun::NewLongTermIntegrity(auth.Username, *realm, auth.Password);
    std::vector<stun::Setter> opts = {stun::Username(auth.Username), stun::Realm(*realm),
                                      stun::Nonce(*nonce), stun::MessageIntegrity(key),
                                      stun::Fingerprint()};
    // Later requests use these credentials from their first send, without a challenge of their
    // own.
    authRealms_[""] = std::make_shared<StunDefaultAuth>(std::move(opts), std::move(key));
    ResetTransactions("");
    return true;
  }

  // Tries a raw channel queue first, then the transaction with the message's ID, then a listener
  // by channel, by source address and finally for any source. What matches none is dropped.
  void HandlePacket(const Packet& p) {
    if (p.channel != 0) {
      auto it = listenerChans_.find(p.channel);
      if (it != listenerChans_.end() && !it->second->binCh.IsNil()) {
        if (!TryWrite(it->second->binCh, p.buff)) logger::Notice("Dropped TURN binary data");
        return;
      }
    }
    StunMessage sm;
    if (sm.msg.Decode(p.buff.span())) return;
    sm.addr = p.addr;
    sm.channel = p.channel;

    auto tx = transactions_.find(sm.msg.transaction_id);
    if (tx != transactions_.end()) {
      Transaction& t = tx->second;
      // A challenge does not finish the transaction: it is due again at once, with a rebuilt
      // message. The first challenge gives its attempt back: with maxAttempts 0, attempts goes
      // from 1 to 0 and the signed request can still be sent, where 1 > 0 would have been a
      // time-out.
      if (UpdateNonce(sm)) {
        if (t.nonceRetries == 0) --t.attempts;
        ++t.nonceRetries;
        t.time = s_->clock->Now();
        return;
      }
      // The transaction stays open, so a valid response can still arrive before it times out.
      if (!Variant(t.request.realm).ValidateMsg(sm)) {
        s_->refused->Noticef("Dropped a response from %v: authentication failed", sm.addr);
        return;
      }
      // Measured from the latest send: with sends at 0 and 500 ms, an answer received at 520 ms
      // gives 20 ms.
      sm.rtt = p.receivedAt - t.sendTime;
      Finish(tx->first, std::move(sm), {});
      return;
    }

    std::shared_ptr<Listener> l;
    if (auto it = listenerChans_.find(p.channel); p.channel != 0 && it != listenerChans_.end())
      l = it->second;
    else if (auto it2 = listenerAddrs_.find(p.addr.String()); it2 != listenerAddrs_.end())
      l = it2->second;
    else if (auto it3 = listenerAddrs_.find(""); it3 != listenerAddrs_.end())
      l = it3->second;
    if (!l) return;
    auto& variant = Variant(l->realm);
    bool valid = false;
    // In a Data indication the other side's signature is on the inner message, so that one is
    // tried first and the outer one after it. The listener gets the outer message in both cases
    // and has to unwrap it itself.
    if (auto inner = sm.DecodeDataIndication(); inner && variant.ValidateMsg(*inner))
      valid = true;
    else
      valid = variant.ValidateMsg(sm);
    if (!valid) {
      s_->refused->Noticef("Dropped a STUN message from %v: authentication failed", sm.addr);
      return;
    }
    if (!l->ch.IsNil()) TryWrite(l->ch, std::move(sm));
  }

  void HandleCtrl(ProtocolCtrl c) {
    std::visit([this](auto& v) { Handle(v); }, c.v);
  }

  // Nothing is sent here. The time is now, so the next round finds the transaction due and
  // HandleTimer makes the first send on the same path as the repeats.
  void Handle(ProtocolRequest& req) {
    Transaction t;
    t.request = std::move(req);
    t.time = s_->clock->Now();
    t.maxAttempts = t.request.maxAttempts;
    t.buffer = BuildBuffer(t);
    auto id = t.request.transactionID;
    transactions_[id] = std::move(t);
  }

  void Handle(CancelReq& c) { Finish(c.id, std::nullopt, ErrOperationCancelled()); }

  void Handle(ProtocolSendBinary& b) {
    Error err = b.channel != 0
                    ? WriteWithTimeout(AddChannelHeader(b.bytes.span(), b.channel), b.addr)
                    : WriteWithTimeout(b.bytes.span(), b.addr);
    Unsent(err, b.addr);
  }

  // The Transaction only serves BuildBuffer and does not enter the map, so no answer is matched to
  // it.
  void Handle(SendMsg& m) {
    Transaction t;
    t.request = std::move(m.req);
    t.buffer = BuildBuffer(t);
    Unsent(WriteWithTimeout(t.buffer, t.request.addr), t.request.addr);
  }

  // A datagram nobody waits for (relayed data, an answer) that could not be sent is lost like
  // any other on UDP; the loss is logged (a time-out already was).
  void Unsent(const Error& err, const UDPAddr& addr) {
    if (err && !err.Is(ErrWriteTimeout()))
      s_->unsent->Noticef("Could not send a datagram to %v: %v", addr, err);
  }

  // A channel or address can have one listener at a time; a second one panics until the first is
  // cancelled. With a channel, the address plays no part in the lookup.
  void Handle(ProtocolListener& pl) {
    auto l = std::make_shared<Listener>();
    l->addr = pl.listenAddr ? pl.listenAddr->String() : "";
    l->channel = pl.channel;
    l->realm = pl.realm;
    l->ch = pl.listener;
    l->binCh = pl.binaryListener;
    listenerIds_[pl.id] = l;
    if (l->channel != 0) {
      if (listenerChans_.count(l->channel))
        logger::Panicf("Protocol listener address already registered for channel: %v", l->channel);
      listenerChans_[l->channel] = l;
    } else {
      if (listenerAddrs_.count(l->addr))
        logger::Panicf("Protocol listener address already registered for address: %v", l->addr);
      listenerAddrs_[l->addr] = l;
    }
  }

  void Handle(CancelListener& c) {
    auto it = listenerIds_.find(c.id);
    if (it == listenerIds_.end()) return;
    auto l = it->second;
    listenerIds_.erase(it);
    // An entry is removed only if it still belongs to this listener. Closing the queues afterwards
    // ends the drains that the cancel function started.
    if (auto ci = listenerChans_.find(l->channel);
        l->channel != 0 && ci != listenerChans_.end() && ci->second == l)
      listenerChans_.erase(ci);
    if (auto ai = listenerAddrs_.find(l->addr);
        l->channel == 0 && ai != listenerAddrs_.end() && ai->second == l)
      listenerAddrs_.erase(ai);
    l->ch.Close();
    l->binCh.Close();
  }

  void Handle(StunAuthWithRealm& a) {
    authRealms_[a.realm] = a.auth;
    ResetTransactions(a.realm);
  }

  void Handle(Ref& r) { refs_ += r.delta; }

  // Sends a due transaction or ends it. maxAttempts counts the repeats after the first send: with
  // 2, sends happen at attempts 0, 1 and 2, and at the next due time 3 > 2 ends it. Running out of
  // attempts is tested first and so decides the error when authentication has failed too.
  void HandleTimer(const stun::TransactionID& id) {
    auto it = transactions_.find(id);
    if (it == transactions_.end()) return;
    Transaction& t = it->second;
    // A second challenge to the same transaction is taken to mean that the renewed credentials
    // were refused as well.
    if (t.nonceRetries > 1) permanentAuthFailure_ = true;
    if (t.attempts > t.maxAttempts) {
      Finish(id, std::nullopt, ErrTransactionTimedOut());
    } else if (permanentAuthFailure_) {
      Finish(id, std::nullopt, ErrServerAuth());
    } else {
      if (t.buffer.empty()) t.buffer = BuildBuffer(t);
      ++t.attempts;
      t.time = s_->clock->Now() + kRetransmitInterval;
      SendBuffer(t);
      // Finish erases the entry, so t must not be used after this line.
      if (t.sendErrors >= kMaxSendErrors) Finish(id, std::nullopt, ErrPermanentSendFailure());
    }
  }

  // The reader must have ended before the descriptors are closed, or it could poll a number that
  // the system has given out again. Closing ch then makes Post return false, so no caller waits
  // for a loop that has gone, and the open transactions are answered as cancelled.
  void Shutdown() {
    // The socket: stop the reader, wait for it, then close.
    stop_reader_.Close();
    // An eventfd takes writes of eight bytes, hence the type.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(s_->wake_fd, &one, sizeof one);
    reader_done_.Recv();
    close(s_->fd);
    close(s_->wake_fd);
    s_->ch.Close();
    s_->closedWg.Done();
    // The IDs are collected first because Finish erases from the map that would be walked.
    std::vector<stun::TransactionID> pending;
    for (auto& [id, t] : transactions_) pending.push_back(id);
    for (auto& id : pending) Finish(id, std::nullopt, ErrOperationCancelled());
    // Listeners by channel are closed by their owners' cancel functions.
    for (auto& [addr, l] : listenerAddrs_) {
      l->ch.Close();
      l->binCh.Close();
    }
  }

  std::shared_ptr<Protocol::Shared> s_;
  Chan<Packet> packets_;
  Chan<Unit> stop_reader_;
  Chan<Unit> reader_done_;

  std::map<stun::TransactionID, Transaction> transactions_;
  std::map<std::string, std::shared_ptr<Listener>> listenerAddrs_;
  std::map<Channel, std::shared_ptr<Listener>> listenerChans_;
  std::map<uint32_t, std::shared_ptr<Listener>> listenerIds_;
  std::map<std::string, std::shared_ptr<TransactionBuilderMsgValidator>> authRealms_;
  bool permanentAuthFailure_ = false;
  // Starts at 1 for the creator, who gives it up with DeleteRef. It changes in the loop's task
  // alone, so it is not atomic.
  int64_t refs_ = 1;
};

}  // namespace

Bytes Bytes::Copy(std::span<const uint8_t> b) {
  auto v = std::make_shared<std::vector<uint8_t>>(b.begin(), b.end());
  return Bytes{v, 0, v->size()};
}

// Returns nothing unless this is a Data indication whose content decodes as STUN. The inner
// message gets the address the datagram came from, which is the relay's and not that of the peer
// behind it.
std::optional<StunMessage> StunMessage::DecodeDataIndication() const {
  if (msg.type != stun::kDataIndication) return std::nullopt;
  auto data = msg.Get(stun::kAttrData);
  if (!data) return std::nullopt;
  StunMessage inner;
  if (inner.msg.Decode(*data)) return std::nullopt;
  inner.addr = addr;
  return inner;
}

RequestSetter NewRequestRealm(std::string realm) {
  return [realm = std::move(realm)](ProtocolRequest& r) { r.realm = realm; };
}

// The base goes in front, so the message type is set before the caller's attributes are added.
std::vector<stun::Setter> WithBaseSetters(std::vector<stun::Setter> setters,
                                          std::vector<stun::Setter> base) {
  for (auto& s : setters) base.push_back(std::move(s));
  return base;
}

std::vector<stun::Setter> NewSuccessResponse(std::vector<stun::Setter> setters) {
  return WithBaseSetters(std::move(setters), {stun::kBindingSuccess});
}

std::vector<stun::Setter> NewBindRequest(std::vector<stun::Setter> setters) {
  return WithBaseSetters(std::move(setters), {stun::kBindingRequest});
}

// Channel and length take two bytes each, high byte first: 1500 bytes on channel 0x4001 begin with
// 40 01 05 DC. The payload length must fit in 16 bits, and no padding is added.
std::vector<uint8_t> AddChannelHeader(std::span<const uint8_t> payload, Channel channel) {
  std::vector<uint8_t> out(4 + payload.size());
  out[0] = static_cast<uint8_t>(channel >> 8);
  out[1] = static_cast<uint8_t>(channel);
  out[2] = static_cast<uint8_t>(payload.size() >> 8);
  out[3] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// The top two bits of the first byte tell the kinds apart: 00 is STUN, 01 is channel data, the
// rest is refused. Bytes beyond the stated length are ignored: 40 01 00 05 and six more bytes give
// offset 4 and length 5.
std::optional<ParsedDatagram> ParseDatagram(std::span<const uint8_t> d) {
  if (d.empty()) return std::nullopt;
  switch (d[0] >> 6) {
    case 0:
      return ParsedDatagram{0, 0, d.size()};
    case 1: {
      if (d.size() < 4) return std::nullopt;
      Channel channel = static_cast<Channel>(d[0] << 8 | d[1]);
      size_t length = static_cast<size_t>(d[2] << 8 | d[3]);
      // The size is at least 4 here, so the subtraction cannot wrap. A length beyond the datagram
      // would make readers run past its end.
      if (length > d.size() - 4) return std::nullopt;
      return ParsedDatagram{channel, 4, length};
    }
    default:
      return std::nullopt;
  }
}

// Takes over fd, which the loop closes at shutdown. The clock is kept by address and must outlive
// the tasks. The caller holds the first reference and has to end the loop with DeleteRef.
std::shared_ptr<Protocol> Protocol::New(int fd, StunServer server, Clock& clock) {
  auto s = std::make_shared<Shared>();
  s->fd = fd;
  s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd < 0) logger::Panic("eventfd failed: ", std::strerror(errno));
  s->clock = &clock;
  s->refused.emplace(std::chrono::seconds(10), clock);
  s->unsent.emplace(std::chrono::seconds(10), clock);
  s->server = std::move(server);
  if (auto local = wayspan::LocalAddr(fd)) s->localAddr = *local;
  // Counted before the tasks start, so that a wait cannot return while the socket is still open.
  s->closedWg.Add(1);

  Chan<Packet> packets(0);
  Chan<Unit> stop(0), reader_done(0);
  s->tasks.Go([s, packets, stop, reader_done] { ReaderTask(s, packets, stop, reader_done); });
  auto loop = std::make_shared<EventLoop>(s, packets, stop, reader_done);
  s->tasks.Go([loop] { loop->Run(); });
  return std::make_shared<Protocol>(s);
}

// Destroying a handle does not stop the loop: its tasks hold Shared themselves, and the reference
// count decides.
Protocol::~Protocol() = default;

const UDPAddr& Protocol::LocalAddr() const {
  return s_->localAddr;
}
WaitGroup& Protocol::ClosedWg() {
  return s_->closedWg;
}

// The channel receives one result and is then closed. The mods run after the fields are set and
// can replace them, for example the realm. The result channel and ID are copied before req is
// moved away.
std::pair<Chan<RequestResult>, CancelProtocol> Protocol::NewRequestWithChannelEx(
    const UDPAddr& addr, int maxAttempts, Channel channel, std::vector<stun::Setter> setters,
    std::vector<RequestSetter> mods) {
  ProtocolRequest req;
  req.transactionID = stun::NewTransactionID();
  req.addr = addr;
  req.channel = channel;
  req.setters = std::move(setters);
  req.maxAttempts = maxAttempts;
  req.result = Chan<RequestResult>(1);
  for (auto& m : mods) m(req);
  auto result = req.result;
  auto id = req.transactionID;
  if (!s_->Post(ProtocolCtrl{std::move(req)})) {
    // Posted after shutdown: answer at once instead of leaving the caller waiting forever.
    result.TrySend(RequestResult{std::nullopt, ErrOperationCancelled()});
    result.Close();
  }
  auto s = s_;
  return {result, [s, id] { s->Post(ProtocolCtrl{CancelReq{id}}); }};
}

// For callers that do not need the cause of a failure: the channel gives the response, or is
// closed empty. A helper task waits for the result and so lasts until the transaction ends.
std::pair<StunMessageChan, CancelProtocol> Protocol::NewRequestWithChannel(
    const UDPAddr& addr, int maxAttempts, Channel channel, std::vector<stun::Setter> setters,
    std::vector<RequestSetter> mods) {
  auto [result, cancel] =
      NewRequestWithChannelEx(addr, maxAttempts, channel, std::move(setters), std::move(mods));
  StunMessageChan out(1);
  s_->tasks.Go([s = s_, result = result, out] {
    if (auto r = result.Recv(); r && r->msg) out.TrySend(std::move(*r->msg));
    out.Close();
  });
  return {out, cancel};
}

Protocol::ListenerQueues Protocol::NewListenerImpl(const std::optional<UDPAddr>& remoteAddr,
                                                   const std::string& realm, Channel channel,
                                                   bool binary) {
  ProtocolListener pl;
  pl.id = s_->id.fetch_add(1) + 1;
  pl.realm = realm;
  pl.listenAddr = remoteAddr;
  pl.channel = channel;
  // The queue not asked for stays nil; HandlePacket tells the two kinds of listener apart by that.
  if (binary)
    pl.binaryListener = BytesChan(kListenerQueueSize);
  else
    pl.listener = StunMessageChan(kListenerQueueSize);
  ListenerQueues q{pl.listener, pl.binaryListener, nullptr};
  uint32_t id = pl.id;
  // No loop is left to close the queues, so they are closed here and a receiver does not wait
  // forever.
  if (!s_->Post(ProtocolCtrl{std::move(pl)})) {
    q.messages.Close();
    q.bytes.Close();
  }
  auto s = s_;
  q.cancel = [s, id, messages = q.messages, bytes = q.bytes] {
    // A short-lived handle on the same Shared, needed to call Drain; its destruction stops
    // nothing.
    Protocol p(s);
    p.Drain(messages);
    p.Drain(bytes);
    s->Post(ProtocolCtrl{CancelListener{id}});
    // Once the loop has gone the queues would stay open and the drains would never end.
    if (s->ch.Closed()) {
      messages.Close();
      bytes.Close();
    }
  };
  return q;
}

std::pair<StunMessageChan, CancelProtocol> Protocol::NewListener(
    const std::optional<UDPAddr>& remoteAddr, const std::string& realm) {
  auto q = NewListenerImpl(remoteAddr, realm, 0, false);
  return {q.messages, q.cancel};
}

std::pair<StunMessageChan, CancelProtocol> Protocol::NewChannelListener(
    const std::optional<UDPAddr>& remoteAddr, const std::string& realm, Channel channel) {
  auto q = NewListenerImpl(remoteAddr, realm, channel, false);
  return {q.messages, q.cancel};
}

std::pair<BytesChan, CancelProtocol> Protocol::NewBinaryChannelListener(
    const std::optional<UDPAddr>& remoteAddr, Channel channel) {
  auto q = NewListenerImpl(remoteAddr, "", channel, true);
  return {q.bytes, q.cancel};
}

// The reply reuses the request's transaction ID, address and channel, so it goes back the way the
// request came and the asker can match it.
void Protocol::SendResponse(const StunMessage& request, const std::string& realm,
                            std::vector<stun::Setter> setters) {
  ProtocolRequest req;
  req.transactionID = request.msg.transaction_id;
  req.realm = realm;
  req.setters = std::move(setters);
  req.addr = request.addr;
  req.channel = request.channel;
  s_->Post(ProtocolCtrl{SendMsg{std::move(req)}});
}

void Protocol::SendBinary(const UDPAddr& addr, Bytes bytes, Channel channel) {
  s_->Post(ProtocolCtrl{ProtocolSendBinary{std::move(bytes), addr, channel}});
}

// One key signs and checks, so both sides must hold the same secret. Registering a name again
// replaces its scheme, and open transactions of that realm are signed anew at their next send.
void Protocol::NewAuthRealm(const std::string& realm, const SessionSecret& secret) {
  auto key = stun::NewShortTermIntegrity(secret.String());
  auto auth =
      std::make_shared<StunAuth>(std::vector<stun::Setter>{stun::MessageIntegrity(key)}, key);
  s_->Post(ProtocolCtrl{StunAuthWithRealm{std::move(auth), realm}});
}

void Protocol::AddRef() {
  s_->Post(ProtocolCtrl{Ref{+1}});
}
void Protocol::DeleteRef() {
  s_->Post(ProtocolCtrl{Ref{-1}});
}

// Discards messages until ch is closed. Capturing s keeps the WaitGroup alive while the task is
// counted in it.
void Protocol::Drain(const StunMessageChan& ch) {
  if (ch.IsNil()) return;
  s_->tasks.Go([s = s_, ch] { ch.Drain(); });
}

void Protocol::Drain(const BytesChan& ch) {
  if (ch.IsNil()) return;
  s_->tasks.Go([s = s_, ch] { ch.Drain(); });
}

// While a reference is held the loop keeps running, so this can then only run into the limit.
bool Protocol::WaitTasks(Duration limit) {
  return s_->tasks.WaitFor(limit);
}

}  // namespace tv::peerlink::wayspan
