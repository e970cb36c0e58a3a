/*
 * Runs whole peers over real loopback sockets, from gathering candidates to electing and closing a
 * path, with the STUN server played in the same process. The fixture's Start makes a peer and
 * keeps a handle in peers_; TearDown closes those peers, waits for their tasks and then searches
 * the captured log for the session secret. Tests about leaks compare the number of open
 * descriptors before and after, and the test of the candidate wait drives a fake clock.
 */
#include "peer-link/wayspan/peer.h"

#include <gtest/gtest.h>

#include <thread>

#include "kit/testing/wait.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the system choose a free port, so several peers, or two workers of one peer, can be
// given this same address.
const UDPAddr kLoopback = *UDPAddr::Parse("127.0.0.1:0");

using testing::OpenFds;

// Sockets close on their protocol's own task once the last user lets go: polled.
bool FdsBackTo(int n) {
  // The count must match exactly, so the baseline has to be taken once the test's other sockets
  // are open.
  return testkit::WaitUntil([&] { return OpenFds() == n; });
}

// Polls GetConnection as the VPN session does.
std::shared_ptr<Connection> AwaitConnection(const Peer& p, std::chrono::milliseconds limit = 10s) {
  std::shared_ptr<Connection> c;
  // The result is stored inside the condition because GetConnection hands a path out once: a
  // further call would return null and the path would be lost.
  testkit::WaitUntil([&] { return (c = p.GetConnection()) != nullptr; }, limit);
  return c;
}

class PeerTest : public ::testing::Test {
 protected:
  // Tests may have closed their peers already, which a repeated Close allows. The wait must end
  // before the members are destroyed, as running tasks can still use them.
  void TearDown() override {
    for (auto& p : peers_) {
      p.Close();
      EXPECT_TRUE(p.WaitTasks(10s)) << p.String() << " left tasks behind";
    }
    for (const auto& line : log_.Lines())
      EXPECT_EQ(line.find(secret_.String()), std::string::npos) << line;
  }

  Peer Start(const std::string& name, bool master, const UDPAddr& stun) {
    // The returned Peer is a copy of the handle in peers_ and works on the same peer, so TearDown
    // also covers what a test does with it.
    peers_.push_back(
        NewPeerOnAddrs(name, master, StunServer{stun, {}}, std::nullopt, 0, secret_, {kLoopback}));
    return peers_.back();
  }

  bool Logged(const std::string& text) { return log_.Has(text); }

  testing::LogCapture log_;
  SessionSecret secret_ = NewSessionSecret();
  FakeClock clock_;  // outlives the peers' tasks, which TearDown waits for
  std::vector<Peer> peers_;
};

TEST_F(PeerTest, MasterAndSlaveElectTheSamePathAndLeaveNothingBehind) {
  testing::StunResponder stun;
  // Counted after the responder has opened its socket, which stays open until the test ends.
  int fds = OpenFds();
  Peer master = Start("console", true, stun.addr());
  Peer slave = Start("client", false, stun.addr());
  auto [mc, mdone] = master.GetCandidates();
  auto [sc, sdone] = slave.GetCandidates();
  EXPECT_TRUE(mdone);
  EXPECT_TRUE(sdone);
  ASSERT_EQ(mc.size(), 2u);  // iface and reflex: the same address on loopback
  EXPECT_EQ(mc[0].Type, "iface");
  EXPECT_EQ(mc[1].Type, "reflex");
  EXPECT_EQ(mc[0].Addr, mc[1].Addr);
  // An Error is true when something failed, so EXPECT_FALSE means success. The lists are crossed:
  // one side gets the candidates of the other.
  EXPECT_FALSE(master.AddCandidates(sc));
  EXPECT_FALSE(slave.AddCandidates(mc));

  auto m = AwaitConnection(master);
  auto s = AwaitConnection(slave);
  ASSERT_TRUE(m && s);
  EXPECT_EQ(m->GetLocalAddr(), s->GetRemoteAddr());
  EXPECT_EQ(m->GetRemoteAddr(), s->GetLocalAddr());
  EXPECT_FALSE(m->IsTurn());
  EXPECT_NE(m->String().find(" | p2p | rtt "), std::string::npos) << m->String();
  EXPECT_EQ(s->String(),
            s->GetLocalAddr().String() + " - " + s->GetRemoteAddr().String() + " | p2p");
  EXPECT_FALSE(master.GetConnection());  // taken
  EXPECT_TRUE(Logged("[peer console]: selected connection"));
  EXPECT_TRUE(Logged("[peer client]: nominated connection"));

  // The taker closes its peer, then activates: a direct path lets go of its socket.
  master.Close();
  slave.Close();
  m->Activate();
  s->Activate();
  EXPECT_TRUE(m->Close().WaitFor(5s));
  EXPECT_TRUE(s->Close().WaitFor(5s));
  EXPECT_TRUE(master.WaitTasks(5s));
  EXPECT_TRUE(slave.WaitTasks(5s));
  EXPECT_TRUE(FdsBackTo(fds)) << OpenFds() << " open, " << fds << " before";
}

TEST_F(PeerTest, ElectedButNotTakenPathIsClosedByClose) {
  testing::StunResponder stun;
  int fds = OpenFds();
  Peer master = Start("m", true, stun.addr());
  Peer slave = Start("s", false, stun.addr());
  auto [mc, md] = master.GetCandidates();
  auto [sc, sd] = slave.GetCandidates();
  ASSERT_FALSE(master.AddCandidates(sc));
  ASSERT_FALSE(slave.AddCandidates(mc));
  auto m = AwaitConnection(master);
  ASSERT_TRUE(m);
  // The slave's path is elected 125 ms after the master's last nomination step; not taken.
  ASSERT_TRUE(testkit::WaitUntil([&] { return Logged("[peer s]: nominated connection"); }));
  slave.Close();
  slave.Close();  // does nothing more
  master.Close();
  // m was taken, so closing the master leaves it open; without this call its socket would keep the
  // count above fds.
  m->Close();
  EXPECT_TRUE(slave.WaitTasks(5s));
  EXPECT_TRUE(master.WaitTasks(5s));
  EXPECT_FALSE(slave.GetConnection());
  EXPECT_TRUE(FdsBackTo(fds)) << OpenFds() << " open, " << fds << " before";
}

TEST_F(PeerTest, SilentStunServerEndsTheCandidateWaitAfterOneAndAHalfSeconds) {
  FakeClock& clock = clock_;
  // Receives requests but sends no answer, so gathering cannot finish and the clock has to end the
  // wait.
  testing::FakeServer silent;
  peers_.push_back(NewPeerOnAddrs("p", false, StunServer{silent.addr(), {}}, std::nullopt, 0,
                                  secret_, {kLoopback, kLoopback}, clock));
  Peer p = peers_.back();
  std::pair<std::vector<Candidate>, bool> got;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    got = p.GetCandidates();
    returned = true;
  });
  ASSERT_TRUE(silent.Recv());  // the workers have asked
  // 1499 ms on the fake clock, one short of the limit. The real sleep gives the waiter a chance to
  // return too early; the last millisecond makes 1500 and must release it.
  clock.Advance(kCandidateWait - 1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  clock.Advance(1ms);
  waiter.join();
  EXPECT_FALSE(got.second);
  // One iface candidate per worker, as a reflex candidate needs the server's answer. The join
  // above makes it valid to read got here.
  ASSERT_EQ(got.first.size(), 2u);
  for (const auto& c : got.first) EXPECT_EQ(c.Type, "iface");
}

TEST_F(PeerTest, NoAddressAndNoTurnReportsNoCandidatesAtOnce) {
  // The fake clock never moves: the 1.5 s wait plays no part.
  peers_.push_back(
      NewPeerOnAddrs("p", true, StunServer{kLoopback, {}}, std::nullopt, 0, secret_, {}, clock_));
  auto [c, done] = peers_.back().GetCandidates();
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(done);
  EXPECT_FALSE(peers_.back().GetConnection());
}

TEST_F(PeerTest, AddCandidatesRefusesWhatItCannotPass) {
  testing::FakeServer remote;
  testing::StunResponder stun;
  Peer p = Start("p", false, stun.addr());
  EXPECT_FALSE(p.AddCandidates(nullptr));
  EXPECT_TRUE(Logged("AddCandidates: candidates are nil, adding nothing..."));
  // The candidate without an address stands between two good ones, to show that the first still
  // goes out and the last is not reached.
  Candidate ok{"iface", remote.addr()};
  Candidate absent{"iface", {}};
  Candidate after{"reflex", *UDPAddr::Parse("127.0.0.1:9")};
  Error err = p.AddCandidates(std::vector<Candidate>{ok, absent, after});
  EXPECT_EQ(err.Message(), "AddCandidates: Passed a candidate with nil addr");
  ASSERT_TRUE(remote.Recv());  // the one passed on is checked
  EXPECT_TRUE(Logged("remote candidate iface:" + remote.addr().String()));
  EXPECT_FALSE(Logged("remote candidate reflex:127.0.0.1:9"));

  p.Close();
  EXPECT_FALSE(p.AddCandidates(std::vector<Candidate>{after}));  // returns at once
}

// Every remote address costs a check for a minute: a list of a thousand is cut at the limit,
// with one warning, and AddCandidates still returns promptly.
TEST_F(PeerTest, AThousandCandidatesAreCutAtTheLimit) {
  testing::StunResponder stun;
  testing::FakeServer sink;
  Peer p = Start("p", false, stun.addr());
  std::vector<Candidate> many;
  // Ports 20000 to 20999 make 1000 different addresses, and the line break in the type checks that
  // the log escapes it.
  for (int i = 0; i < 1000; ++i)
    many.push_back(Candidate{"host\n" + std::to_string(i),
                             UDPAddr{{127, 0, 0, 1}, static_cast<uint16_t>(20000 + i)}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.AddCandidates(many));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  int warnings = 0;
  for (const auto& l : log_.Lines()) {
    EXPECT_EQ(l.find('\n'), std::string::npos) << "a candidate type forged a log line";
    if (l.find("more than 64 remote addresses") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  p.Close();
  EXPECT_TRUE(p.WaitTasks(10s));
  // The last candidate (i = 999) is logged although it lies beyond the limit. The ignored ones are
  // 1000 - 64 = 936.
  EXPECT_TRUE(Logged("remote candidate host\\x0a999:127.0.0.1:20999"));
  EXPECT_TRUE(Logged("ignored 936 remote addresses beyond the first 64"));
}

TEST(PeerDeathTest, ProgrammingErrorsAreFatal) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(NewPeer("", true, StunServer{}, std::nullopt, 0, NewSessionSecret(), {}, {}),
               "NewPeer: peer name cannot be empty");
  EXPECT_DEATH(NewPeer("p", true, std::nullopt, std::nullopt, 0, NewSessionSecret(), {}, {}),
               "NewPeer: stun server cannot be nil");
  EXPECT_DEATH(Peer().GetCandidates(),
               "GetCandidates: Peer is nil, no sense in getting candidates for it");
}

}  // namespace
}  // namespace tv::peerlink::wayspan
