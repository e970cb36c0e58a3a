// Nomination on one path, with the other side played by a raw socket and time by a fake clock.
#include "peer-link/wayspan/nomination.h"

#include <gtest/gtest.h>

#include <thread>

#include "peer-link/wayspan/socket.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;

class NominationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proto_ = Protocol::New(*ListenUDP(*UDPAddr::Parse("127.0.0.1:0")), StunServer{}, clock_);
    proto_->NewAuthRealm(kPeerRealm, secret_);
    auto [ctx, cancel] = WithCancel(Context::Background(clock_));
    slaveCtx_ = ctx;
    conn_ = std::make_shared<StunConnection>(proto_, tasks_, proto_->LocalAddr(), other_.addr(), 0,
                                             Chan<Unit>(), cancel);
    // Both sides' tasks run on every path, as the checks start them.
    auto [listener, cancelListener] = proto_->NewListener(other_.addr(), kPeerRealm);
    HandleSlaveNomination(proto_, conn_, listener, cancelListener, slaveCtx_, tasks_);
    HandleMasterNomination(proto_, conn_, other_.addr(), tasks_);
  }
  void TearDown() override {
    conn_->Close();
    proto_->DeleteRef();
    // Pending requests end with the socket; fake time lets any wait run out.
    for (int i = 0; i < 100 && !tasks_.Wait(20ms); ++i) clock_.Advance(1s);
    EXPECT_TRUE(conn_->Close().WaitFor(5s));
    EXPECT_TRUE(tasks_.Wait(5s));
    EXPECT_TRUE(proto_->WaitTasks(5s));
  }

  // A Binding request from the other side, keyed with the session secret.
  stun::Message Request(std::optional<int64_t> wait, const stun::TransactionID& id) {
    stun::Message m;
    m.transaction_id = id;
    std::vector<stun::Setter> setters;
    if (wait) setters.push_back(stun::Nomination({*wait}));
    setters.push_back(stun::MessageIntegrity(key_));
    EXPECT_FALSE(m.Build(NewBindRequest(setters)));
    return m;
  }
  // Sends it and waits for the success response: the slave has taken it in.
  void Send(const stun::Message& m) {
    other_.Send(m.raw, proto_->LocalAddr());
    auto d = other_.Recv();
    ASSERT_TRUE(d);
    auto r = stun::Decode(d->bytes);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->type, stun::kBindingSuccess);
    EXPECT_EQ(r->transaction_id, m.transaction_id);
    EXPECT_FALSE(stun::CheckIntegrity(*r, key_));
  }

  // Whether the slave has yielded the path; waits a little real time for it.
  bool Elected(Duration wait = 50ms) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), wait);
    auto v = conn_->GetSlaveNomination().Recv(ctx);
    cancel();
    return v.has_value();
  }

  FakeClock clock_;
  Tasks tasks_{clock_};
  SessionSecret secret_ = NewSessionSecret();
  stun::Integrity key_ = stun::NewShortTermIntegrity(secret_.String());
  testing::FakeServer other_;
  std::shared_ptr<Protocol> proto_;
  std::shared_ptr<StunConnection> conn_;
  Context slaveCtx_ = Context::Background();
};

TEST_F(NominationTest, SlaveElectsThePathWhenTheLastWaitHasPassed) {
  auto id = stun::NewTransactionID();
  Send(Request(125, id));
  clock_.Advance(100ms);
  Send(Request(125, id));  // a retransmission does not restart the wait
  clock_.Advance(24ms);
  EXPECT_FALSE(Elected());
  clock_.Advance(1ms);
  EXPECT_TRUE(Elected(5s));
}

TEST_F(NominationTest, ANewRequestReplacesTheRunningWait) {
  Send(Request(2000, stun::NewTransactionID()));
  clock_.Advance(1000ms);
  Send(Request(250, stun::NewTransactionID()));
  clock_.Advance(249ms);
  EXPECT_FALSE(Elected());
  clock_.Advance(1ms);
  EXPECT_TRUE(Elected(5s));
}

TEST_F(NominationTest, WaitsOutsideTheRangeArePlainBindingRequests) {
  for (int64_t wait : {40, 6000, 49, 5001}) Send(Request(wait, stun::NewTransactionID()));
  Send(Request(std::nullopt, stun::NewTransactionID()));
  clock_.Advance(10s);
  EXPECT_FALSE(Elected());
  EXPECT_EQ(NominationWait(StunMessage{Request(50, {}), {}, 0, {}}), 50ms);
  EXPECT_EQ(NominationWait(StunMessage{Request(5000, {}), {}, 0, {}}), 5000ms);
  EXPECT_FALSE(NominationWait(StunMessage{Request(40, {}), {}, 0, {}}));
}

TEST_F(NominationTest, SlaveEndsWithoutResultWhenThePathCloses) {
  Send(Request(500, stun::NewTransactionID()));
  conn_->Close();
  // The slave's task ends (its queue closes) with the wait still running.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
  Error err;
  EXPECT_FALSE(conn_->GetSlaveNomination().Recv(ctx, &err));
  EXPECT_FALSE(err);
  cancel();
}

// The master's steps: 2000, 1000, 500, 250, 125 ms, each sent once the last was answered.
TEST_F(NominationTest, MasterElectsWithTheMeanOfItsAnsweredSteps) {
  auto done = conn_->NominateMaster();
  for (int64_t want : {2000, 1000, 500}) {
    auto d = other_.Recv();
    ASSERT_TRUE(d);
    auto m = stun::Decode(d->bytes);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(stun::GetNomination(*m)->Wait, want);
    EXPECT_FALSE(stun::CheckIntegrity(*m, key_));
    clock_.Advance(std::chrono::milliseconds(want / 50));  // response times 40, 20 and 10 ms
    stun::Message ok;
    ok.transaction_id = m->transaction_id;
    ASSERT_FALSE(ok.Build(NewSuccessResponse({stun::MessageIntegrity(key_)})));
    other_.Send(ok.raw, proto_->LocalAddr());
  }
  auto fourth = other_.Recv();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(stun::GetNomination(*stun::Decode(fourth->bytes))->Wait, 250);
  clock_.Advance(249ms);
  EXPECT_FALSE(done.TryRecv());
  clock_.Advance(1ms);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
  EXPECT_TRUE(done.Recv(ctx));
  cancel();
  ASSERT_TRUE(conn_->Rtt());
  EXPECT_EQ(*conn_->Rtt(), Duration(70ms) / 3);  // 23.3 ms, shown in whole milliseconds
  EXPECT_EQ(conn_->String(),
            proto_->LocalAddr().String() + " - " + other_.addr().String() + " | p2p | rtt 23ms");
}

TEST_F(NominationTest, MasterWithoutAnyAnswerNominatesNothing) {
  auto done = conn_->NominateMaster();
  ASSERT_TRUE(other_.Recv());
  ASSERT_TRUE(clock_.WaitForTimers(2));  // the step's wait and the retransmission
  clock_.Advance(2000ms);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
  Error err;
  EXPECT_FALSE(done.Recv(ctx, &err));
  EXPECT_FALSE(err);  // closed, not timed out
  cancel();
  EXPECT_FALSE(conn_->Rtt());
}

// A direct path let go of: Activate is Close, and a later Close only answers the wait group.
TEST_F(NominationTest, ActivatingADirectPathClosesIt) {
  conn_->Activate();
  conn_->Activate();
  WaitGroup& closed = conn_->Close();
  EXPECT_FALSE(closed.WaitFor(0s));              // the protocol's creator still holds the socket
  EXPECT_FALSE(conn_->NominateMaster().Recv());  // the nomination ended with the path
}

}  // namespace
}  // namespace tv::peerlink::wayspan
