// One STUN worker on loopback, the other side played by raw sockets, time by a fake clock (so
// the checks never time out while a case runs).
#include "peer-link/wayspan/stun_worker.h"

#include <gtest/gtest.h>

#include <set>

#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;

class StunWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NewStunWorker(*UDPAddr::Parse("127.0.0.1:0"), StunServer{stunServer_.addr(), {}}, secret_,
                  links_, tasks_);
    auto iface = links_.candidateResultChan.Recv();
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->Type, "iface");
    worker_ = iface->Addr;
  }
  void TearDown() override {
    links_.candidateInChan.Close();
    EXPECT_TRUE(links_.workerWg->WaitFor(5s));
    for (auto& c : conns_) c->Close();
    EXPECT_TRUE(tasks_.Wait(5s));
  }

  stun::Message Request(const stun::Integrity& key, std::optional<int64_t> wait = std::nullopt) {
    stun::Message m;
    m.transaction_id = stun::NewTransactionID();
    std::vector<stun::Setter> s;
    if (wait) s.push_back(stun::Nomination({*wait}));
    s.push_back(stun::MessageIntegrity(key));
    EXPECT_FALSE(m.Build(NewBindRequest(s)));
    return m;
  }
  std::optional<stun::Message> Next(testing::FakeServer& at, int ms = 2000) {
    auto d = at.Recv(ms);
    if (!d) return std::nullopt;
    auto m = stun::Decode(d->bytes);
    if (!m.ok()) return std::nullopt;
    return *m;
  }

  FakeClock clock_;
  Tasks tasks_{clock_};
  SessionSecret secret_ = NewSessionSecret();
  stun::Integrity key_ = stun::NewShortTermIntegrity(secret_.String());
  testing::FakeServer stunServer_;  // silent: no reflex candidate while a case runs
  WorkerLinks links_ = WorkerLinks::New();
  UDPAddr worker_;
  std::vector<std::shared_ptr<Connection>> conns_;
};

TEST_F(StunWorkerTest, AnUnknownSenderWithTheSecretIsAnsweredAndChecked) {
  testing::FakeServer stranger, flooder;
  // Wrong keys from another address: dropped without an answer and without a check.
  auto wrong = stun::NewShortTermIntegrity("not the session secret");
  for (int i = 0; i < 1000; ++i) flooder.Send(Request(wrong).raw, worker_);
  flooder.Send(Request({}).raw, worker_);  // no MESSAGE-INTEGRITY at all

  // The flood may overrun the socket's buffer: the stranger retransmits, as a check does. The
  // worker answers and checks the stranger in turn (its check first on the wire).
  auto hello = Request(key_);
  std::optional<stun::Message> answer, check;
  for (int i = 0; i < 20 && !answer; ++i) {
    stranger.Send(hello.raw, worker_);
    for (auto m = Next(stranger, 100); m; m = Next(stranger, 100)) {
      if (m->type == stun::kBindingSuccess) answer = m;
      if (m->type == stun::kBindingRequest) check = m;
    }
  }
  ASSERT_TRUE(answer && check);
  EXPECT_EQ(answer->transaction_id, hello.transaction_id);
  EXPECT_FALSE(stun::CheckIntegrity(*answer, key_));
  EXPECT_FALSE(stun::CheckIntegrity(*check, key_));

  stun::Message ok;
  ok.transaction_id = check->transaction_id;
  ASSERT_FALSE(ok.Build(NewSuccessResponse({stun::MessageIntegrity(key_)})));
  stranger.Send(ok.raw, worker_);
  auto conn = links_.connectionResultChan.Recv();
  ASSERT_TRUE(conn);
  conns_.push_back(*conn);
  EXPECT_EQ((*conn)->GetRemoteAddr(), stranger.addr());
  EXPECT_EQ((*conn)->GetLocalAddr(), worker_);
  EXPECT_FALSE(flooder.Recv(200));
}

TEST_F(StunWorkerTest, OneCheckPerAddressAndNoAnswerToANominationDuringIt) {
  testing::FakeServer remote;
  Candidate c{"reflex", remote.addr()};
  ASSERT_TRUE(links_.candidateInChan.Send(c));
  ASSERT_TRUE(links_.candidateInChan.Send(Candidate{"iface", remote.addr()}));
  auto check = Next(remote);
  ASSERT_TRUE(check);
  EXPECT_FALSE(Next(remote, 200));  // no second check towards the same address

  remote.Send(Request(key_, 500).raw, worker_);
  EXPECT_FALSE(Next(remote, 200));  // a nomination is not answered while the check runs
  auto plain = Request(key_);
  remote.Send(plain.raw, worker_);
  auto answer = Next(remote);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->transaction_id, plain.transaction_id);
}

}  // namespace
}  // namespace tv::peerlink::wayspan
