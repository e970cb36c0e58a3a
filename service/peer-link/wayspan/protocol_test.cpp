/*
 * Runs a Protocol over real loopback sockets but on a fake clock, so retransmissions and time-outs
 * happen only when a test moves time. The fixture plays the STUN server: it takes what the
 * protocol sent, answers with the same transaction id, and reads the result and listener queues
 * the protocol fills. Waits for datagrams and queues use real time, so a test must let the loop
 * reach its timer before advancing the clock. Each protocol ends when its references are dropped,
 * after which the socket closes and its tasks finish. The parsing table and the fatal-error tests
 * work without the fixture.
 */
#include "peer-link/wayspan/protocol.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <thread>

#include "kit/context.h"
#include "kit/testing/wait.h"
#include "peer-link/wayspan/socket.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;
using stun::Message;

constexpr stun::MessageType kAllocateError{stun::kMethodAllocate,
                                           stun::MessageClass::kErrorResponse};

// Holds one protocol at a time. A test that drops the creator's reference itself must also reset
// `proto`, or TearDown would drop that reference a second time.
class ProtocolTest : public ::testing::Test {
 protected:
  // A negative `fd` means a fresh loopback socket on a port the system picks. The protocol owns
  // the descriptor from here on, so a test that passes its own must not close it. The default Auth
  // has no user name or password.
  void Start(Auth auth = {}, int fd = -1) {
    if (fd < 0) fd = *ListenUDP(*UDPAddr::Parse("127.0.0.1:0"));
    proto = Protocol::New(fd, StunServer{server.addr(), std::move(auth)}, clock);
  }

  void TearDown() override {
    if (!proto) return;
    // Gives back the creator's reference. The waits that follow are in real time, so they work
    // although the fake clock stands still.
    proto->DeleteRef();
    EXPECT_TRUE(proto->ClosedWg().WaitFor(5s));
    EXPECT_TRUE(proto->WaitTasks(5s));
  }

  // The next datagram the protocol sent to the server, decoded.
  std::optional<Message> RecvMessage(int ms = 2000) {
    auto d = server.Recv(ms);
    if (!d) return std::nullopt;
    auto m = stun::Decode(d->bytes);
    // EXPECT and an explicit return, because a gtest ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(m.ok());
    if (!m.ok()) return std::nullopt;
    return *m;
  }

  // Copying the transaction id is what lets the protocol match the answer to its request; the
  // setters supply the type and attributes. Build returns an error, so false means success.
  void Reply(const Message& request, std::vector<stun::Setter> setters) {
    Message m;
    m.transaction_id = request.transaction_id;
    ASSERT_FALSE(m.Build(setters));
    server.Send(m.raw, proto->LocalAddr());
  }

  // Tells a closed queue from a silent one: closing gives an empty result with no error, while
  // five real seconds without either fails the test. EXPECT_FALSE(Await(q)) therefore checks that
  // the queue was closed.
  template <class T>
  std::optional<T> Await(const Chan<T>& ch) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
    Error err;
    auto v = ch.Recv(ctx, &err);
    cancel();
    EXPECT_FALSE(err) << "nothing arrived in time";
    return v;
  }

  // Moves the clock to the next retransmission once the loop waits for it.
  void NextTick() {
    // If time moved before the loop had set its timer, the timer would be counted from the later
    // time and this step would not fire it.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(kRetransmitInterval);
  }

  // Declared before `proto` and so destroyed after it: the protocol is given this clock by
  // reference.
  FakeClock clock;
  testing::FakeServer server;
  std::shared_ptr<Protocol> proto;
};

TEST_F(ProtocolTest, RetransmitsEvery500msAndTimesOut) {
  struct Case {
    int maxAttempts;
    Duration failsAfter;
  };
  // The first transmission is not counted in maxAttempts, and the last one still gets a full
  // interval to be answered. So 10 gives 11 transmissions and fails after 11 x 500 ms = 5500 ms,
  // 120 fails after 121 x 500 ms = 60500 ms, and 0 sends once and fails after 500 ms.
  for (auto c : {Case{10, 5500ms}, Case{120, 60500ms}, Case{0, 500ms}}) {
    Start();
    auto [result, cancel] = proto->NewRequestEx(server.addr(), c.maxAttempts, NewBindRequest({}));
    auto first = RecvMessage();
    ASSERT_TRUE(first);
    // Still the time of the first transmission, as nothing has advanced the clock since.
    TimePoint start = clock.Now();
    for (int i = 1; i <= c.maxAttempts; ++i) {
      EXPECT_FALSE(result.TryRecv());
      NextTick();
      auto again = RecvMessage();
      ASSERT_TRUE(again) << "transmission " << i + 1;
      EXPECT_EQ(again->raw, first->raw);  // the same encoded request every time
    }
    // The interval after the last transmission brings the time-out instead of another datagram.
    NextTick();
    auto r = Await(result);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->err.Is(ErrTransactionTimedOut())) << r->err.Message();
    EXPECT_EQ(r->err.Message(), "transaction timed out");
    EXPECT_EQ(clock.Now() - start, c.failsAfter);
    EXPECT_FALSE(server.Recv(50));  // nothing after the last transmission
    // Ends this case's protocol before the next Start replaces it; after the last case the reset
    // leaves TearDown nothing to do.
    proto->DeleteRef();
    ASSERT_TRUE(proto->ClosedWg().WaitFor(5s));
    proto.reset();
  }
}

// A due transaction must not wait behind a steady stream of datagrams. Every datagram here
// is relayed data for a full byte listener, and a slow log makes each one cost the loop far
// more than the reader needs for the next, so a datagram is always ready; the time-out must
// still fire on schedule.
TEST_F(ProtocolTest, FloodOfDatagramsDoesNotPostponeATimeOut) {
  class SlowLogger : public logger::PeerLinkLogger {
   public:
    void Log(logger::Level, std::string_view) override { std::this_thread::sleep_for(5ms); }
    // Enabled at every level, so that no dropped datagram skips the 5 ms delay.
    bool Enabled(logger::Level) const override { return true; }
  };
  logger::ScopedLogger slow(std::make_shared<SlowLogger>());
  Start();
  auto [relayed, cancel_relayed] = proto->NewBinaryChannelListener(std::nullopt, 0x4000);
  // With 0 attempts the only thing due after the first transmission is the time-out, one interval
  // later.
  auto [result, cancel] = proto->NewRequestEx(server.addr(), 0, NewBindRequest({}));
  ASSERT_TRUE(RecvMessage());

  std::atomic<bool> stop{false};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 2; ++i) {
    flooders.emplace_back([&] {
      // Each flooder sends from its own socket; the listener was registered without a remote
      // address, so it takes the data of both.
      testing::FakeServer sender;
      auto frame = AddChannelHeader(std::vector<uint8_t>(200, 0x5A), 0x4000);
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!stop && std::chrono::steady_clock::now() < deadline)
        sender.Send(frame, proto->LocalAddr());
    });
  }
  // The flood has filled the listener: from now on every datagram is dropped and logged.
  testkit::WaitUntil([&] { return relayed.Len() >= kListenerQueueSize; });
  ASSERT_EQ(relayed.Len(), kListenerQueueSize);
  clock.Advance(kRetransmitInterval);
  // The flood goes on during this wait: `stop` is set only after Recv has returned.
  auto [ctx, cancel_ctx] = WithTimeout(Context::Background(), 2s);
  Error waited;
  auto r = result.Recv(ctx, &waited);
  cancel_ctx();
  stop = true;
  // Joined before the ASSERT below, which may return from the test: destroying a thread that is
  // still joinable ends the process.
  for (auto& t : flooders) t.join();
  EXPECT_FALSE(waited) << "the time-out was postponed by the flood";
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->err.Is(ErrTransactionTimedOut()));
  cancel_relayed();
}

// What others send and the protocol refuses is logged, at most one line per 10 s, and the next
// line counts what was held back.
TEST_F(ProtocolTest, RefusedInputIsLoggedWithoutFloodingTheLog) {
  // Installed before Start, so that it sees what the protocol logs from its creation on.
  testing::LogCapture log;
  Start();
  SessionSecret secret = NewSessionSecret();
  proto->NewAuthRealm(kPeerRealm, secret);
  auto [wildcard, cancel] = proto->NewListener(std::nullopt, kPeerRealm);
  Message wrong;
  wrong.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(wrong.Build(
      NewBindRequest({stun::MessageIntegrity(stun::NewShortTermIntegrity("wrong secret"))})));
  // A hundred refused datagrams of two kinds while the fake clock stands still. The first, an
  // oversized one, takes the only line of this period; the failed authentications count against
  // the same limit and are held back too.
  for (int i = 0; i < 50; ++i) {
    server.Send(std::vector<uint8_t>(1600, 0x01), proto->LocalAddr());
    server.Send(wrong.raw, proto->LocalAddr());
  }
  Message right;  // arrives once everything before it has been handled
  right.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(right.Build(
      NewBindRequest({stun::MessageIntegrity(stun::NewShortTermIntegrity(secret.String()))})));
  server.Send(right.raw, proto->LocalAddr());
  ASSERT_TRUE(Await(wildcard));
  // Ends the 10 s period, so the next refusal is logged again and carries the count of those held
  // back.
  clock.Advance(10s);
  server.Send(wrong.raw, proto->LocalAddr());
  testkit::WaitUntil([&] { return log.Lines().size() >= 2; });
  auto lines = log.Lines();
  // Exactly two: a separate limit for each kind of refusal would have added a line in the first
  // period.
  ASSERT_EQ(lines.size(), 2u) << log.All();
  EXPECT_EQ(lines[0], "NOTICE: Refused a datagram of 1600 bytes from " + server.addr().String() +
                          ": longer than 1504 bytes");
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
  // error text and the count open.
  EXPECT_EQ(lines[1].rfind("NOTICE: Dropped a STUN message from " + server.addr().String() +
                               ": authentication failed (",
                           0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find(" suppressed)"), std::string::npos);
  EXPECT_FALSE(wildcard.TryRecv());
  cancel();
}

// Relayed data that cannot be sent is lost as on any UDP path, but not silently, and not with a
// line per datagram.
TEST_F(ProtocolTest, DatagramsThatCannotBeSentAreLoggedWithoutFloodingTheLog) {
  testing::LogCapture log;
  Start();
  const UDPAddr v6 = *UDPAddr::Parse("[::1]:9");  // not reachable from an IPv4 socket
  for (int i = 0; i < 20; ++i) proto->SendBinary(v6, Bytes::Copy(std::vector<uint8_t>(8, 1)), 0);
  // Handled after the sends above: the request's datagram shows they are all done.
  auto [result, cancel] = proto->NewRequestEx(server.addr(), 0, NewBindRequest({}));
  ASSERT_TRUE(RecvMessage());
  auto lines = log.Lines();
  // Twenty failed sends give one line, since the clock never moves to the next logging period.
  ASSERT_EQ(lines.size(), 1u) << log.All();
  EXPECT_EQ(lines[0].rfind("NOTICE: Could not send a datagram to [::1]:9: sendto [::1]:9: ", 0), 0u)
      << lines[0];
  cancel();
}

TEST_F(ProtocolTest, NonceStepResendsAtOnceWithLongTermCredentialsAndKeepsAllAttempts) {
  const std::vector<uint8_t> user = {'a', 'l', 'i', 'c', 'e'};
  Start(Auth{user, "wonderland"});
  auto [result, cancel] = proto->NewRequestEx(
      server.addr(), 10, {stun::kAllocateRequest, stun::RequestedTransport(17)});
  auto first = RecvMessage();
  ASSERT_TRUE(first);
  // The first transmission goes out without credentials although the protocol has them: the realm
  // and nonce they need come from the server's challenge.
  EXPECT_FALSE(first->Contains(stun::kAttrUsername));
  Reply(*first, {kAllocateError, stun::ErrorCode(401, "Unauthorized"), stun::Realm("lab.test"),
                 stun::Nonce("n-1")});

  auto second = RecvMessage();  // no clock movement needed
  ASSERT_TRUE(second);
  EXPECT_EQ(second->transaction_id, first->transaction_id);
  std::vector<uint16_t> types;
  for (auto& a : second->attributes) types.push_back(a.type);
  // The order matters: MESSAGE-INTEGRITY covers only what precedes it, so the credentials come
  // before it, and FINGERPRINT must be the last attribute.
  EXPECT_EQ(types, (std::vector<uint16_t>{stun::kAttrRequestedTransport, stun::kAttrUsername,
                                          stun::kAttrRealm, stun::kAttrNonce,
                                          stun::kAttrMessageIntegrity, stun::kAttrFingerprint}));
  // The long-term key is derived from user name, realm and password, with the realm taken from the
  // challenge. The checks below return an error, so false means that they passed.
  auto key = stun::NewLongTermIntegrity(user, "lab.test", "wonderland");
  EXPECT_FALSE(stun::CheckIntegrity(*second, key));
  EXPECT_FALSE(stun::CheckFingerprint(*second));
  EXPECT_EQ(*stun::GetText(*second, stun::kAttrNonce), "n-1");

  // The renewal gave its attempt back: 11 transmissions with the new credentials.
  for (int i = 2; i <= 11; ++i) {
    NextTick();
    auto again = RecvMessage();
    ASSERT_TRUE(again) << "transmission " << i;
    EXPECT_EQ(again->raw, second->raw);
  }
  NextTick();
  EXPECT_FALSE(server.Recv(50));
  auto r = Await(result);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->err.Is(ErrTransactionTimedOut()));
}

TEST_F(ProtocolTest, SecondNonceChallengeIsAPermanentAuthFailure) {
  Start(Auth{{'u'}, "wrong"});
  auto [result, cancel] = proto->NewRequestEx(server.addr(), 10, {stun::kAllocateRequest});
  auto first = RecvMessage();
  ASSERT_TRUE(first);
  Reply(*first, {kAllocateError, stun::ErrorCode(401, "Unauthorized"), stun::Realm("r"),
                 stun::Nonce("n1")});
  auto second = RecvMessage();
  ASSERT_TRUE(second);
  // The fresh nonce in this reply is not used: a transaction renews its credentials once, and a
  // further challenge ends it with an error and no message.
  Reply(*second,
        {kAllocateError, stun::ErrorCode(438, "Stale Nonce"), stun::Realm("r"), stun::Nonce("n2")});
  auto r = Await(result);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err.Message(), "server authentication failed");
  EXPECT_FALSE(r->msg);

  // Every later transaction of the socket, of any realm, fails the same way without being sent.
  proto->NewAuthRealm(kPeerRealm, NewSessionSecret());
  auto [later, c2] =
      proto->NewRequestEx(server.addr(), 10, NewBindRequest({}), {NewRequestRealm(kPeerRealm)});
  auto r2 = Await(later);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->err.Is(ErrServerAuth()));
  EXPECT_FALSE(server.Recv(100));
}

// With no credentials there is nothing to renew, so the 401 reaches the caller as an ordinary
// response with no error set. The socket still counts as refused by the server, and later requests
// fail.
TEST_F(ProtocolTest, ChallengeWithoutCredentialsIsDeliveredThenLaterRequestsFail) {
  Start();
  auto [result, cancel] = proto->NewRequestEx(server.addr(), 10, NewBindRequest({}));
  auto first = RecvMessage();
  ASSERT_TRUE(first);
  Reply(*first, {stun::kBindingError, stun::ErrorCode(401, "Unauthorized"), stun::Realm("r"),
                 stun::Nonce("n")});
  auto r = Await(result);
  ASSERT_TRUE(r && r->msg);
  EXPECT_FALSE(r->err);
  EXPECT_EQ(r->msg->msg.type, stun::kBindingError);

  auto [later, c2] = proto->NewRequest(server.addr(), 10, NewBindRequest({}));
  EXPECT_FALSE(Await(later));  // closed without a message
}

TEST_F(ProtocolTest, ResponseWithBadIntegrityIsIgnored) {
  Start();
  SessionSecret secret = NewSessionSecret();
  proto->NewAuthRealm(kPeerRealm, secret);
  auto [result, cancel] =
      proto->NewRequestEx(server.addr(), 10, NewBindRequest({}), {NewRequestRealm(kPeerRealm)});
  auto first = RecvMessage();
  ASSERT_TRUE(first);
  auto key = stun::NewShortTermIntegrity(secret.String());
  EXPECT_FALSE(stun::CheckIntegrity(*first, key));

  // Neither a wrong key nor a missing MESSAGE-INTEGRITY may complete or fail the transaction.
  // Otherwise anyone who knows the id could end it.
  Reply(*first, NewSuccessResponse(
                    {stun::MessageIntegrity(stun::NewShortTermIntegrity("not the secret"))}));
  Reply(*first, NewSuccessResponse({}));  // no MESSAGE-INTEGRITY at all
  // The retransmission under the same id shows that the transaction is still open.
  NextTick();
  auto again = RecvMessage();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->transaction_id, first->transaction_id);
  EXPECT_FALSE(result.TryRecv());

  Reply(*first, NewSuccessResponse({stun::MessageIntegrity(key)}));
  auto r = Await(result);
  ASSERT_TRUE(r && r->msg);
  EXPECT_FALSE(r->err);
  ASSERT_TRUE(r->msg->rtt);
  // Measured from the latest transmission: the first one was 500 ms ago on the fake clock, the
  // second 0 ms ago, so the result is zero and not 500 ms.
  EXPECT_EQ(*r->msg->rtt, Duration::zero());  // no fake time passed since the retransmission
  EXPECT_EQ(r->msg->addr, server.addr());

  cancel();  // after the result: nothing happens
  // Shows that the loop still works after the late cancel. This request names no realm, so the
  // response without MESSAGE-INTEGRITY is accepted.
  auto [next, c2] = proto->NewRequest(server.addr(), 10, NewBindRequest({}));
  auto m = RecvMessage();
  ASSERT_TRUE(m);
  Reply(*m, NewSuccessResponse({}));
  EXPECT_TRUE(Await(next));
}

TEST_F(ProtocolTest, LateResponseGoesToTheListeners) {
  Start();
  // Registered before the request, so it is already in place when the late response comes.
  auto [wildcard, cancel_listener] = proto->NewListener(std::nullopt, "");
  auto [result, cancel] = proto->NewRequestEx(server.addr(), 0, NewBindRequest({}));
  auto first = RecvMessage();
  ASSERT_TRUE(first);
  // With 0 attempts a single interval ends the transaction, and the loop no longer knows its id
  // when the response arrives.
  NextTick();
  auto r = Await(result);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->err.Is(ErrTransactionTimedOut()));
  Reply(*first, NewSuccessResponse({}));
  auto late = Await(wildcard);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->msg.transaction_id, first->transaction_id);
  // A round-trip time needs a matching transaction, and this message was matched to none.
  EXPECT_FALSE(late->rtt);
  cancel_listener();
  cancel_listener();  // the second cancel does nothing
}

TEST_F(ProtocolTest, DataIndicationIsCheckedByItsInnerMessage) {
  Start();
  SessionSecret secret = NewSessionSecret();
  proto->NewAuthRealm(kPeerRealm, secret);
  auto [from_server, cancel] = proto->NewListener(server.addr(), kPeerRealm);
  auto peer = *UDPAddr::Parse("198.18.0.9:4000");
  // Wraps a Binding request signed with `key` in a TURN Data indication. The outer message has no
  // MESSAGE-INTEGRITY of its own, so only the inner one can decide whether the listener gets it.
  auto indication = [&](const stun::Integrity& key) {
    Message inner;
    inner.transaction_id = stun::NewTransactionID();
    EXPECT_FALSE(inner.Build(NewBindRequest({stun::MessageIntegrity(key)})));
    Message outer;
    outer.transaction_id = stun::NewTransactionID();
    EXPECT_FALSE(
        outer.Build({stun::kDataIndication, stun::XorPeerAddress(peer), stun::Data(inner.raw)}));
    return outer;
  };
  Message bad = indication(stun::NewShortTermIntegrity("other"));
  Message good = indication(stun::NewShortTermIntegrity(secret.String()));
  // The bad one goes first, so receiving the good one's id below shows that the bad one was
  // dropped.
  server.Send(bad.raw, proto->LocalAddr());
  server.Send(good.raw, proto->LocalAddr());
  auto got = Await(from_server);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->msg.type, stun::kDataIndication);  // the outer message, as received
  EXPECT_EQ(got->msg.transaction_id, good.transaction_id);
  auto inner = got->DecodeDataIndication();
  ASSERT_TRUE(inner);
  // The inner message carries the address the datagram came from, which is the server's, and not
  // the peer address named in the indication.
  EXPECT_EQ(inner->addr, server.addr());
  cancel();
}

// Programming errors end the process with one emergency line.
TEST(ProtocolDeathTest, ProgrammingErrorsAreFatal) {
  // This style runs the test program anew for each expected death instead of only forking, because
  // a fork copies just the calling thread and this process may have others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FakeServer server;
  auto unknown_realm = [&] {
    FakeClock clock;
    auto p = Protocol::New(*ListenUDP(*UDPAddr::Parse("127.0.0.1:0")),
                           StunServer{server.addr(), {}}, clock);
    p->NewRequestEx(server.addr(), 10, NewBindRequest({}), {NewRequestRealm("nowhere")});
    // The error is raised on the loop's task, not in the call above. Waiting keeps the child
    // process alive until then; no reference is dropped, so the wait does not end by itself.
    p->ClosedWg().Wait();
  };
  EXPECT_DEATH(unknown_realm(), "Unknown authentication realm: nowhere");
  auto same_channel = [&] {
    FakeClock clock;
    auto p = Protocol::New(*ListenUDP(*UDPAddr::Parse("127.0.0.1:0")),
                           StunServer{server.addr(), {}}, clock);
    p->NewChannelListener(std::nullopt, "", 0x4001);
    // The second listener on the same channel is the error, even though neither names a remote
    // address. The message prints the channel in decimal: 0x4001 is 16385.
    p->NewChannelListener(std::nullopt, "", 0x4001);
    p->ClosedWg().Wait();
  };
  EXPECT_DEATH(same_channel(), "Protocol listener address already registered for channel: 16385");
}

TEST(ParseDatagram, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<ParsedDatagram> want;
  };
  // The first byte decides: up to 0x3F the whole datagram is STUN, however short; 0x40 to 0x7F is
  // ChannelData; from 0x80 on it is dropped. ChannelData needs its 4-byte header and at least the
  // declared length: a length of 2 with two bytes behind it gives offset 4 and length 2, while a
  // length of 3 there gives nothing.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"stun", {0x00, 0x01, 0x00, 0x00}, ParsedDatagram{0, 0, 4}},
      {"top of stun range", {0x3F, 1}, ParsedDatagram{0, 0, 2}},
      {"channel data", {0x40, 0x01, 0x00, 0x02, 0xAA, 0xBB}, ParsedDatagram{0x4001, 4, 2}},
      {"trailing bytes ignored",
       {0x7F, 0xFF, 0x00, 0x01, 0xAA, 0xBB, 0xCC},
       ParsedDatagram{0x7FFF, 4, 1}},
      {"empty payload", {0x40, 0x00, 0x00, 0x00}, ParsedDatagram{0x4000, 4, 0}},
      {"length past payload", {0x40, 0x01, 0x00, 0x03, 0xAA, 0xBB}, std::nullopt},
      {"short channel header", {0x40, 0x01, 0x00}, std::nullopt},
      {"0x80", {0x80, 0x01, 0x00, 0x00}, std::nullopt},
      {"0xFF", {0xFF}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseDatagram(c.bytes);
    // An ASSERT, because the comparisons below dereference both values.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->channel, c.want->channel) << c.name;
      EXPECT_EQ(got->offset, c.want->offset) << c.name;
      EXPECT_EQ(got->length, c.want->length) << c.name;
    }
  }
  EXPECT_EQ(AddChannelHeader(std::vector<uint8_t>{0xAA, 0xBB, 0xCC}, 0x4001),
            (std::vector<uint8_t>{0x40, 0x01, 0x00, 0x03, 0xAA, 0xBB, 0xCC}));
}

TEST_F(ProtocolTest, ChannelDataReachesTheByteListenerOnly) {
  Start();
  auto [bytes, cancel_bytes] = proto->NewBinaryChannelListener(std::nullopt, 0x4001);
  auto [messages, cancel_messages] = proto->NewListener(std::nullopt, "");
  // The relayed payload is itself a valid STUN message, so a reader that decoded it would hand it
  // to the message listener.
  Message stun_payload;
  stun_payload.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(stun_payload.Build(NewBindRequest({})));

  auto framed = AddChannelHeader(stun_payload.raw, 0x4001);
  auto too_long = framed;
  // Byte 3 is the low byte of the length field, so the frame now declares one byte more than it
  // holds.
  too_long[3] += 1;
  auto with_trailer = framed;
  with_trailer.insert(with_trailer.end(), {1, 2, 3});
  server.Send({0x80, 0, 0, 0}, proto->LocalAddr());
  server.Send(too_long, proto->LocalAddr());
  server.Send(with_trailer, proto->LocalAddr());
  // The frame with the trailer was sent last, so getting its payload first shows that the two
  // before it were dropped. The three extra bytes are cut off.
  auto got = Await(bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ToVector(), stun_payload.raw);

  // The STUN bytes inside never reached decoding: the message listener sees only this one.
  Message plain;
  plain.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(plain.Build(NewBindRequest({})));
  server.Send(plain.raw, proto->LocalAddr());
  auto m = Await(messages);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg.transaction_id, plain.transaction_id);
  EXPECT_FALSE(bytes.TryRecv());

  // A full relayed frame (1500 bytes of payload) fits; a datagram beyond that is refused whole.
  std::vector<uint8_t> full(1500, 0xAB);
  server.Send(AddChannelHeader(full, 0x4001), proto->LocalAddr());
  std::vector<uint8_t> oversized = AddChannelHeader(std::vector<uint8_t>(1501, 0xCD), 0x4001);
  server.Send(oversized, proto->LocalAddr());
  server.Send(AddChannelHeader(std::vector<uint8_t>{5}, 0x4001), proto->LocalAddr());
  auto big = Await(bytes);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->ToVector(), full);
  auto after = Await(bytes);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ToVector(), std::vector<uint8_t>{5});

  // Relayed data goes out framed on its channel.
  proto->SendBinary(server.addr(), Bytes::Copy(std::vector<uint8_t>{9, 8, 7}), 0x4001);
  auto out = server.Recv();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bytes, (std::vector<uint8_t>{0x40, 0x01, 0x00, 0x03, 9, 8, 7}));
  cancel_bytes();
  cancel_messages();
}

TEST_F(ProtocolTest, ResponsesGoOutOnceWithTheRequestsId) {
  Start();
  SessionSecret secret = NewSessionSecret();
  proto->NewAuthRealm(kPeerRealm, secret);
  auto [requests, cancel] = proto->NewListener(server.addr(), kPeerRealm);
  Message req;
  req.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(req.Build(
      NewBindRequest({stun::MessageIntegrity(stun::NewShortTermIntegrity(secret.String()))})));
  server.Send(req.raw, proto->LocalAddr());
  auto got = Await(requests);
  ASSERT_TRUE(got);
  // The setters contain no MESSAGE-INTEGRITY; the protocol adds it from the realm's secret, as the
  // check below confirms.
  proto->SendResponse(*got, kPeerRealm, NewSuccessResponse({}));
  auto resp = RecvMessage();
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->type, stun::kBindingSuccess);
  EXPECT_EQ(resp->transaction_id, req.transaction_id);
  EXPECT_FALSE(stun::CheckIntegrity(*resp, stun::NewShortTermIntegrity(secret.String())));
  // Twenty retransmission intervals: a response kept as a transaction would have been sent again.
  clock.Advance(10s);
  EXPECT_FALSE(server.Recv(100));  // not retransmitted
  cancel();
}

TEST_F(ProtocolTest, ThreeFailedWritesEndTheTransaction) {
  Start();
  // An IPv6 destination on an IPv4 socket: every write fails at once.
  auto [result, cancel] = proto->NewRequestEx(*UDPAddr::Parse("[::1]:9"), 10, NewBindRequest({}));
  // The first write fails when the request is posted, and these two ticks bring the second and
  // third failures. That reaches kMaxSendErrors long before the ten retransmissions are used up.
  NextTick();
  NextTick();
  auto r = Await(result);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err.Message(), "permanent send failure");
}

TEST_F(ProtocolTest, PortUnreachableDoesNotEndTheReader) {
  // A socket connected to a closed port gets the ICMP error back on its next read.
  int probe = *ListenUDP(*UDPAddr::Parse("127.0.0.1:0"));
  // Binding and closing a socket gives a port number on which nothing listens.
  UDPAddr closed = *LocalAddr(probe);
  close(probe);
  int fd = *ListenUDP(*UDPAddr::Parse("127.0.0.1:0"));
  sockaddr_storage ss;
  socklen_t len = closed.ToSockaddr(&ss);
  // The system reports an ICMP error to a UDP socket that is connected to the address concerned.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
  // The port-unreachable is pending on the socket (poll tells without taking it) before the
  // protocol's reader starts: its first read meets the error.
  ASSERT_EQ(send(fd, "\x01", 1, 0), 1);
  ASSERT_TRUE(testkit::WaitUntil([&] {
    // No events are requested because poll reports POLLERR in any case, and it leaves the error on
    // the socket for the protocol's reader.
    pollfd p{fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
  }));
  Start({}, fd);
  auto [messages, cancel] = proto->NewListener(std::nullopt, "");

  // Now something listens on that port; its datagram still gets through.
  testing::FakeServer reopened(closed);
  Message plain;
  plain.transaction_id = stun::NewTransactionID();
  ASSERT_FALSE(plain.Build(NewBindRequest({})));
  reopened.Send(plain.raw, proto->LocalAddr());
  auto m = Await(messages);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg.transaction_id, plain.transaction_id);
  cancel();
}

TEST_F(ProtocolTest, LastReferenceShutsEverythingDown) {
  Start();
  // Both requests stay pending until the shutdown: the server does not answer, and the fake clock
  // never moves.
  auto [pending, cancel_pending] = proto->NewRequestEx(server.addr(), 10, NewBindRequest({}));
  auto [plain, cancel_plain] = proto->NewRequest(server.addr(), 10, NewBindRequest({}));
  auto [by_addr, cancel_addr] = proto->NewListener(server.addr(), "");
  auto [wildcard, cancel_wildcard] = proto->NewListener(std::nullopt, "");
  auto [by_channel, cancel_channel] = proto->NewChannelListener(std::nullopt, "", 0x4002);
  auto [bin, cancel_bin] = proto->NewBinaryChannelListener(std::nullopt, 0x4003);

  proto->AddRef();
  // Balances only the AddRef above, so the protocol must stay open.
  proto->DeleteRef();
  EXPECT_FALSE(proto->ClosedWg().WaitFor(50ms));  // the creator's reference is still held
  proto->DeleteRef();
  ASSERT_TRUE(proto->ClosedWg().WaitFor(5s));

  auto r = Await(pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err.Message(), "operation cancelled");
  // NewRequest has no way to pass an error on: the cancelled request shows only as a queue closed
  // without a message.
  EXPECT_FALSE(Await(plain));
  EXPECT_FALSE(Await(by_addr));
  EXPECT_FALSE(Await(wildcard));
  // Shutdown closes the queues of the address and wildcard listeners, but a channel listener's
  // queue stays open until its cancel is called, which must still work after the loop has ended.
  EXPECT_FALSE(by_channel.Closed());  // closed by its owner's cancel
  cancel_channel();
  cancel_bin();
  EXPECT_FALSE(Await(by_channel));
  cancel_pending();  // after shutdown: nothing to do, nothing blocks
  cancel_addr();
  // A request made after the shutdown is answered with an error at once, so its caller does not
  // wait for a loop that is gone.
  auto [too_late, c] = proto->NewRequestEx(server.addr(), 10, NewBindRequest({}));
  auto late = Await(too_late);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->err.Is(ErrOperationCancelled()));
  EXPECT_TRUE(proto->WaitTasks(5s));
  // Both references are already given back, so TearDown must find no protocol.
  proto.reset();
}

}  // namespace
}  // namespace tv::peerlink::wayspan
