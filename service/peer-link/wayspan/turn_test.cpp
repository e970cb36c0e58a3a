// The TURN worker against a scripted TURN server on loopback, with a fake clock for the relay's
// timers.
#include "peer-link/wayspan/turn.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "kit/testing/wait.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "peerlink";
constexpr const char* kPassword = "turn-test-only";
constexpr const char* kRealm = "lab.test";
constexpr stun::MessageType kAllocateError{stun::kMethodAllocate,
                                           stun::MessageClass::kErrorResponse};
constexpr stun::MessageType kCreatePermissionSuccess{stun::kMethodCreatePermission,
                                                     stun::MessageClass::kSuccessResponse};

// What the scripted server received: a STUN message, or ChannelData (then `msg` holds the
// payload decoded, when it is STUN).
struct Received {
  Channel channel = 0;
  std::vector<uint8_t> payload;
  std::optional<stun::Message> msg;
  UDPAddr from;
};

class FakeTurn {
 public:
  const UDPAddr& addr() const { return server_.addr(); }
  const stun::Integrity key = stun::NewLongTermIntegrity(
      std::vector<uint8_t>(kUser, kUser + strlen(kUser)), kRealm, kPassword);

  // The next datagram that `want` accepts; others are skipped.
  std::optional<Received> Next(const std::function<bool(const Received&)>& want, int ms = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      auto d = server_.Recv(20);
      if (!d) continue;
      Received r;
      r.from = d->from;
      auto parsed = ParseDatagram(d->bytes);
      if (!parsed) continue;
      r.channel = parsed->channel;
      r.payload.assign(d->bytes.begin() + parsed->offset,
                       d->bytes.begin() + parsed->offset + parsed->length);
      if (auto m = stun::Decode(r.payload); m.ok()) r.msg = *m;
      // A retransmission of a request already answered (fake time runs ahead) is not news.
      if (r.msg && answered_.count(r.payload)) continue;
      if (want(r)) return r;
    }
    return std::nullopt;
  }
  std::optional<Received> NextOfType(stun::MessageType t, int ms = 3000) {
    return Next([t](const Received& r) { return r.channel == 0 && r.msg && r.msg->type == t; }, ms);
  }

  // A response from the server: long-term integrity and fingerprint unless `plain`.
  void Reply(const Received& to, std::vector<stun::Setter> setters, bool plain = false) {
    answered_.insert(to.payload);
    stun::Message m;
    m.transaction_id = to.msg->transaction_id;
    if (!plain) {
      setters.push_back(stun::MessageIntegrity(key));
      setters.push_back(stun::Fingerprint());
    }
    ASSERT_FALSE(m.Build(setters));
    server_.Send(m.raw, to.from);
  }
  void SendTo(const UDPAddr& to, const std::vector<uint8_t>& bytes) { server_.Send(bytes, to); }

  // The allocation with its nonce step; answers the relayed address.
  void Allocate(const UDPAddr& relayed) {
    auto first = NextOfType(stun::kAllocateRequest);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->msg->Contains(stun::kAttrUsername));
    EXPECT_TRUE(first->msg->Contains(stun::kAttrRequestedTransport));
    EXPECT_TRUE(first->msg->Contains(stun::kAttrDontFragment));
    Reply(*first,
          {kAllocateError, stun::ErrorCode(401, "Unauthorized"), stun::Realm(kRealm),
           stun::Nonce("n1")},
          true);
    auto second = Next([](const Received& r) {
      return r.msg && r.msg->type == stun::kAllocateRequest && r.msg->Contains(stun::kAttrUsername);
    });
    ASSERT_TRUE(second);
    EXPECT_FALSE(stun::CheckIntegrity(*second->msg, key));
    client_ = second->from;
    Reply(*second, {stun::kAllocateSuccess, stun::XorRelayedAddress(relayed),
                    stun::XorMappedAddress(second->from), stun::Lifetime(600s)});
  }
  const UDPAddr& client() const { return client_; }

 private:
  testing::FakeServer server_;
  UDPAddr client_;
  std::set<std::vector<uint8_t>> answered_;
};

class TurnTest : public ::testing::Test {
 protected:
  void TearDown() override {
    links_.candidateInChan.Close();
    // The release of the allocation may wait for its answer: fake time lets it time out.
    for (int i = 0; i < 200 && !links_.workerWg->WaitFor(20ms); ++i) clock_.Advance(1s);
    EXPECT_TRUE(links_.workerWg->WaitFor(10s));
    EXPECT_TRUE(tasks_.Wait(10s));
    for (const auto& l : log_.Lines()) EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
  }

  void StartWorker(int proxyPort = 0) {
    NewTurnWorker("[peer t]",
                  StunServer{turn_.addr(), Auth{{kUser, kUser + strlen(kUser)}, kPassword}},
                  secret_, links_, proxyPort, tasks_);
  }

  template <class T>
  std::optional<T> Await(const Chan<T>& ch, Duration limit = 5s) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
    auto v = ch.Recv(ctx);
    cancel();
    return v;
  }

  // A Data indication from `peer` carrying the peer's check, keyed with `secret`.
  std::vector<uint8_t> Indication(const UDPAddr& peer, const SessionSecret& secret) {
    stun::Message inner;
    inner.transaction_id = stun::NewTransactionID();
    EXPECT_FALSE(inner.Build(
        NewBindRequest({stun::MessageIntegrity(stun::NewShortTermIntegrity(secret.String()))})));
    stun::Message outer;
    outer.transaction_id = stun::NewTransactionID();
    EXPECT_FALSE(
        outer.Build({stun::kDataIndication, stun::XorPeerAddress(peer), stun::Data(inner.raw)}));
    return outer.raw;
  }

  // Waits until the worker has taken in what was just sent, before fake time jumps ahead: the
  // relay's two timers are armed and no transaction waits for its retransmission any more (every
  // pending timer is seconds away, not half a second).
  void Settle() {
    ASSERT_TRUE(testkit::WaitUntil([&] {
      auto next = clock_.NextDeadline();
      return clock_.PendingTimers() >= 2 && next && *next - clock_.Now() > kRetransmitInterval;
    }));
  }

  bool Logged(const std::string& text) { return log_.Has(text); }

  testing::LogCapture log_;
  FakeClock clock_;
  Tasks tasks_{clock_};
  SessionSecret secret_ = NewSessionSecret();
  FakeTurn turn_;
  WorkerLinks links_ = WorkerLinks::New();
  const UDPAddr relayed_ = *UDPAddr::Parse("198.19.0.14:50000");
};

TEST_F(TurnTest, AllocationFailuresAreLoggedAndTheWorkerStillTakesCandidates) {
  struct Case {
    int code;
    bool nonce;
  };
  for (auto c : {Case{401, false}, Case{437, false}, Case{438, false}, Case{486, false},
                 Case{508, false}, Case{401, true}}) {
    SCOPED_TRACE(c.code);
    log_.Clear();
    links_.candidateInChan = CandidateChan(0);
    StartWorker();
    auto first = turn_.NextOfType(stun::kAllocateRequest);
    ASSERT_TRUE(first);
    std::vector<stun::Setter> answer = {kAllocateError, stun::ErrorCode(c.code, "No\nway")};
    if (c.nonce) answer.insert(answer.end(), {stun::Realm(kRealm), stun::Nonce("n")});
    turn_.Reply(*first, answer, true);
    if (c.nonce) {  // a second challenge for the same request: the credentials are refused
      auto second = turn_.NextOfType(stun::kAllocateRequest);
      ASSERT_TRUE(second);
      turn_.Reply(*second, {kAllocateError, stun::ErrorCode(401, "Unauthorized"),
                            stun::Realm(kRealm), stun::Nonce("n2")});
    }
    EXPECT_TRUE(links_.candidatesWg->WaitFor(5s));  // gathering is over without a candidate
    EXPECT_FALSE(links_.candidateResultChan.TryRecv());
    // Remote candidates are still taken, so the peer's fan-out never blocks.
    EXPECT_TRUE(links_.candidateInChan.Send(Candidate{"reflex", *UDPAddr::Parse("198.19.1.1:1")}));
    links_.candidateInChan.Close();
    EXPECT_TRUE(links_.workerWg->WaitFor(5s));
    std::string want = c.nonce
                           ? "[peer t]: TURN allocation failed: server authentication failed"
                           : "[peer t]: TURN allocation failed: error " + std::to_string(c.code);
    EXPECT_TRUE(Logged(want)) << log_.All();
  }
}

TEST_F(TurnTest, PermissionsOnlyForNewPublicReflexAddressesOfTheServersFamily) {
  StartWorker();
  // Taken while the allocation is pending, and after it.
  auto pending = std::thread([&] {
    links_.candidateInChan.Send(Candidate{"iface", *UDPAddr::Parse("198.19.7.7:1")});
    links_.candidateInChan.Send(Candidate{"reflex", *UDPAddr::Parse("10.1.2.3:1")});
  });
  turn_.Allocate(relayed_);
  auto turnCandidate = Await(links_.candidateResultChan);
  pending.join();  // the worker reads its queue again once its candidate is taken
  ASSERT_TRUE(turnCandidate);
  EXPECT_EQ(turnCandidate->String(), "turn:198.19.0.14:50000");
  for (auto [type, addr] : std::vector<std::pair<const char*, const char*>>{
           {"turn", "198.19.0.5:1"},
           {"reflex", "172.20.0.5:1"},
           {"reflex", "192.168.1.9:1"},
           {"reflex", "[::ffff:10.0.0.1]:1"},
           {"reflex", "[2001:db8::1]:5"},
           {"reflex", "198.19.7.7:2"},  // the same IP as the iface candidate before
           {"reflex", "198.19.8.8:3"},
           {"reflex", "198.19.8.8:4"}}) {
    EXPECT_TRUE(links_.candidateInChan.Send(Candidate{type, *UDPAddr::Parse(addr)}));
  }
  auto perm = turn_.NextOfType(stun::kCreatePermissionRequest);
  ASSERT_TRUE(perm);
  EXPECT_EQ(stun::GetXorAddress(*perm->msg, stun::kAttrXorPeerAddress)->String(), "198.19.8.8:0");
  EXPECT_FALSE(stun::CheckIntegrity(*perm->msg, turn_.key));
  turn_.Reply(*perm, {kCreatePermissionSuccess});
  EXPECT_FALSE(turn_.NextOfType(stun::kCreatePermissionRequest, 300));
}

// The whole life of a relayed path: a peer's check arrives as a Data indication, the channel is
// bound and checked, the path relays both ways once activated, the allocation is refreshed and
// the channel bound again on schedule, and when everything has ended the allocation is released.
TEST_F(TurnTest, RelayedPathFromFirstCheckToRelease) {
  testing::FakeServer tunnel;  // the tunnel's local port
  StartWorker(tunnel.addr().port);
  turn_.Allocate(relayed_);
  ASSERT_TRUE(Await(links_.candidateResultChan));

  const UDPAddr peer = *UDPAddr::Parse("198.19.20.2:41000");
  turn_.SendTo(turn_.client(), Indication(peer, NewSessionSecret()));  // someone else's check
  turn_.SendTo(turn_.client(), Indication(peer, secret_));
  turn_.SendTo(turn_.client(), Indication(peer, secret_));  // retransmitted before the binding
  auto bind = turn_.NextOfType(stun::kChannelBindRequest);
  ASSERT_TRUE(bind);
  EXPECT_EQ(*stun::GetChannelNumber(*bind->msg), kFirstChannel);
  EXPECT_EQ(*stun::GetXorAddress(*bind->msg, stun::kAttrXorPeerAddress), peer);
  turn_.Reply(*bind, {stun::kChannelBindSuccess});

  // Over the channel: the answer to the peer's check, then the worker's own check.
  auto peerKey = stun::NewShortTermIntegrity(secret_.String());
  auto answer = turn_.Next([](const Received& r) {
    return r.channel == kFirstChannel && r.msg && r.msg->type == stun::kBindingSuccess;
  });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(stun::CheckIntegrity(*answer->msg, peerKey));
  auto check = turn_.Next([](const Received& r) {
    return r.channel == kFirstChannel && r.msg && r.msg->type == stun::kBindingRequest;
  });
  ASSERT_TRUE(check);
  stun::Message ok;
  ok.transaction_id = check->msg->transaction_id;
  ASSERT_FALSE(ok.Build(NewSuccessResponse({stun::MessageIntegrity(peerKey)})));
  turn_.SendTo(turn_.client(), AddChannelHeader(ok.raw, kFirstChannel));
  auto conn = Await(links_.connectionResultChan);
  ASSERT_TRUE(conn);
  EXPECT_TRUE((*conn)->IsTurn());
  EXPECT_EQ((*conn)->GetLocalAddr(), tunnel.addr());
  EXPECT_EQ((*conn)->String(),
            tunnel.addr().String() + " - " + (*conn)->GetRemoteAddr().String() + " | turn");
  EXPECT_FALSE(turn_.NextOfType(stun::kChannelBindRequest, 200));  // one peer, one channel

  (*conn)->Activate();
  // The tunnel's datagrams leave on the channel; the channel's payloads reach the tunnel.
  tunnel.Send({'h', 'i'}, (*conn)->GetRemoteAddr());
  auto up = turn_.Next([](const Received& r) { return r.channel == kFirstChannel && !r.msg; });
  ASSERT_TRUE(up);
  EXPECT_EQ(up->payload, (std::vector<uint8_t>{'h', 'i'}));
  turn_.SendTo(turn_.client(), AddChannelHeader(std::vector<uint8_t>{'y', 'o'}, kFirstChannel));
  auto down = tunnel.Recv();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->bytes, (std::vector<uint8_t>{'y', 'o'}));
  EXPECT_EQ(down->from, (*conn)->GetRemoteAddr());

  // Timers from the activation: refresh after 10 s, then 90 % of the granted 600 s; the channel
  // bound again after 60 s and then every 240 s.
  Settle();
  clock_.Advance(9900ms);
  EXPECT_FALSE(turn_.NextOfType(stun::kRefreshRequest, 100));
  clock_.Advance(100ms);
  auto refresh = turn_.NextOfType(stun::kRefreshRequest);
  ASSERT_TRUE(refresh);
  EXPECT_FALSE(refresh->msg->Contains(stun::kAttrLifetime));
  turn_.Reply(*refresh, {stun::kRefreshSuccess, stun::Lifetime(600s)});
  Settle();
  clock_.Advance(50s);
  auto rebind = turn_.NextOfType(stun::kChannelBindRequest);
  ASSERT_TRUE(rebind);
  EXPECT_EQ(*stun::GetChannelNumber(*rebind->msg), kFirstChannel);
  turn_.Reply(*rebind, {stun::kChannelBindSuccess});
  Settle();
  clock_.Advance(239s);
  EXPECT_FALSE(turn_.NextOfType(stun::kChannelBindRequest, 100));
  clock_.Advance(1s);
  rebind = turn_.NextOfType(stun::kChannelBindRequest);
  ASSERT_TRUE(rebind);
  turn_.Reply(*rebind, {stun::kChannelBindSuccess});
  Settle();
  clock_.Advance(249s);  // 540 s after the first refresh
  EXPECT_FALSE(turn_.NextOfType(stun::kRefreshRequest, 100));
  clock_.Advance(1s);
  refresh = turn_.NextOfType(stun::kRefreshRequest);
  ASSERT_TRUE(refresh);
  turn_.Reply(*refresh, {stun::kRefreshSuccess, stun::Lifetime(600s)});

  // The path closes: the relay and its timers stop; with the worker gone the allocation goes.
  WaitGroup& closed = (*conn)->Close();
  EXPECT_FALSE(closed.WaitFor(0s));  // the worker still holds the socket
  links_.candidateInChan.Close();
  auto release = turn_.NextOfType(stun::kRefreshRequest);
  ASSERT_TRUE(release);
  EXPECT_EQ(*stun::GetLifetime(*release->msg), Duration::zero());
  turn_.Reply(*release, {stun::kRefreshSuccess, stun::Lifetime(0s)});
  EXPECT_TRUE(closed.WaitFor(5s));
  EXPECT_TRUE(links_.workerWg->WaitFor(5s));
  conn.reset();
  EXPECT_TRUE(tasks_.Wait(5s));
  tunnel.Send({'x'}, *UDPAddr::Parse("127.0.0.1:9"));  // keeps `tunnel` alive to here
}

TEST_F(TurnTest, AtMostSixteenPeersAndNothingButChecksFromTheServer) {
  StartWorker(1);
  turn_.Allocate(relayed_);
  ASSERT_TRUE(Await(links_.candidateResultChan));
  // Refused without a channel: an oversized datagram, a Data indication without a STUN message,
  // an inner message that is not a Binding request.
  turn_.SendTo(turn_.client(), std::vector<uint8_t>(1600, 0));
  stun::Message junk;
  junk.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(
      junk.Build({stun::kDataIndication, stun::XorPeerAddress(*UDPAddr::Parse("198.19.9.9:1")),
                  stun::Data(std::vector<uint8_t>(1200, 0xEE))}));
  turn_.SendTo(turn_.client(), junk.raw);
  for (int i = 0; i < 17; ++i)
    turn_.SendTo(turn_.client(),
                 Indication(UDPAddr{{198, 19, 30, static_cast<uint8_t>(i + 1)}, 5000}, secret_));
  std::set<Channel> channels;
  while (auto bind = turn_.NextOfType(stun::kChannelBindRequest, 500)) {
    auto ch = *stun::GetChannelNumber(*bind->msg);
    if (channels.insert(ch).second) turn_.Reply(*bind, {stun::kChannelBindSuccess});
  }
  EXPECT_EQ(channels.size(), 16u);
  EXPECT_EQ(*channels.begin(), 0x4000);
  EXPECT_EQ(*channels.rbegin(), 0x400F);
  // The paths' checks never get an answer; closing the worker ends them all.
}

TEST(Turn, RangesAndRefreshSchedule) {
  EXPECT_TRUE(IsPrivate({10, 1, 2, 3}));
  EXPECT_TRUE(IsPrivate({172, 31, 0, 1}));
  EXPECT_FALSE(IsPrivate({172, 32, 0, 1}));
  EXPECT_TRUE(IsPrivate({192, 168, 1, 9}));
  EXPECT_FALSE(IsPrivate({198, 18, 0, 1}));
  EXPECT_TRUE(IsPrivate(UDPAddr::Parse("[::ffff:192.168.0.1]:1")->ip));
  EXPECT_FALSE(IsPrivate(UDPAddr::Parse("[fd00::1]:1")->ip));
  EXPECT_EQ(NextRefresh(600s), 540s);
  EXPECT_EQ(NextRefresh(30s), 54s);
  EXPECT_EQ(NextRefresh(61s), 54900ms);
}

}  // namespace
}  // namespace tv::peerlink::wayspan
