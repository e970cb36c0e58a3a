// The election's collectors, fed with scripted paths and driven by a fake clock.
#include "peer-link/wayspan/election.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "kit/testing/wait.h"
#include "peer-link/wayspan/peer.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;

class ScriptedPath : public Connection {
 public:
  explicit ScriptedPath(bool turn) : turn_(turn) {}
  void Activate() override {}
  // Closing both channels also ends the collector's tasks that still drain or await them, which
  // TearDown relies on.
  WaitGroup& Close() override {
    ++closes;
    master.Close();
    slave.Close();
    return wg_;
  }
  const UDPAddr& GetLocalAddr() const override { return addr_; }
  const UDPAddr& GetRemoteAddr() const override { return addr_; }
  bool IsTurn() const override { return turn_; }
  std::string String() const override { return turn_ ? "scripted | turn" : "scripted | p2p"; }
  Chan<Unit> GetSlaveNomination() override { return slave; }
  Chan<Unit> NominateMaster() override {
    ++nominations;
    return master;
  }

  std::atomic<int> closes{0};
  std::atomic<int> nominations{0};
  // Room for one value lets the test send before the collector is listening.
  const Chan<Unit> master{1};  // the test puts the nomination's result here
  const Chan<Unit> slave{1};   // and the other side's nomination here

 private:
  bool turn_;
  UDPAddr addr_;
  WaitGroup wg_;
};

class ElectionTest : public ::testing::Test {
 protected:
  // The order matters: closing the channel ends the collector or its task for late paths, closing
  // the paths ends the tasks that read their nominations, and only then can the wait succeed.
  void TearDown() override {
    conns_.Close();
    for (auto& p : paths_) p->Close();
    EXPECT_TRUE(tasks_.Wait(5s));
  }

  std::shared_ptr<ScriptedPath> Path(bool turn) {
    paths_.push_back(std::make_shared<ScriptedPath>(turn));
    return paths_.back();
  }
  void Start(bool master) {
    tasks_.Go([this, master] {
      auto elect = [this](const std::shared_ptr<Connection>& c) {
        std::lock_guard l(mu_);
        elected_.push_back(c);
      };
      if (master)
        CollectConnectionsOnMaster(conns_, "[peer e]", elect, tasks_);
      else
        CollectConnectionsOnSlave(conns_, "[peer e]", elect, tasks_);
    });
  }
  // Returns a copy made under the lock, since elect appends from a collector task while the test
  // reads.
  std::vector<std::shared_ptr<Connection>> Elected() {
    std::lock_guard l(mu_);
    return elected_;
  }
  // Polls (real time) until `cond` holds.
  static bool Eventually(const std::function<bool()>& cond) { return testkit::WaitUntil(cond); }

  // Must stay declared before tasks_, which is constructed from it.
  FakeClock clock_;
  Tasks tasks_{clock_};
  // Unbuffered, so Send returns once the collector has taken the path, and paths are handled in
  // the order sent.
  ConnectionChan conns_{0};
  std::vector<std::shared_ptr<ScriptedPath>> paths_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> elected_;
};

TEST_F(ElectionTest, MasterPrefersADirectPathThatComesWithinFiveSeconds) {
  Start(true);
  auto turn1 = Path(true), turn2 = Path(true), direct = Path(false), late = Path(false);
  conns_.Send(turn1);
  conns_.Send(turn2);
  // Once turn2 is closed, turn1 has been handled completely and its timer runs, so the advance
  // below counts in full.
  EXPECT_TRUE(Eventually([&] { return turn2->closes == 1; }));  // only the first is held
  clock_.Advance(4999ms);
  conns_.Send(direct);
  EXPECT_TRUE(Eventually([&] { return direct->nominations == 1; }));
  // Needs no polling: the collector closes the held relayed path before it nominates the direct
  // one.
  EXPECT_EQ(turn1->closes, 1);
  EXPECT_EQ(turn1->nominations, 0);
  conns_.Send(late);  // after the choice: closed
  EXPECT_TRUE(Eventually([&] { return late->closes == 1; }));
  direct->master.Send(Unit{});
  EXPECT_TRUE(Eventually([&] { return Elected().size() == 1; }));
  EXPECT_EQ(Elected()[0], direct);
  EXPECT_EQ(direct->closes, 0);
}

TEST_F(ElectionTest, MasterNominatesARelayedPathFiveSecondsAfterItCame) {
  Start(true);
  auto turn = Path(true);
  conns_.Send(turn);
  // Send can return before the collector has set its timer. An advance made too early would not
  // count towards the five seconds.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(4999ms);
  EXPECT_EQ(clock_.PendingTimers(), 1u) << "the five seconds are not over";
  EXPECT_EQ(turn->nominations, 0);
  // 4999 ms and 1 ms add up to exactly the 5 s at which the timer fires.
  clock_.Advance(1ms);
  EXPECT_TRUE(Eventually([&] { return turn->nominations == 1; }));
  turn->master.Send(Unit{});
  EXPECT_TRUE(Eventually([&] { return Elected().size() == 1; }));
}

TEST_F(ElectionTest, MasterElectsNothingWhenItsNominationFails) {
  Start(true);
  auto direct = Path(false);
  conns_.Send(direct);
  EXPECT_TRUE(Eventually([&] { return direct->nominations == 1; }));
  // A closed channel makes the collector's Recv come back empty, which it takes as a failed
  // nomination.
  direct->master.Close();  // the nomination ended without an answered step
  EXPECT_TRUE(Eventually([&] { return direct->closes == 1; }));
  EXPECT_TRUE(Elected().empty());
}

TEST_F(ElectionTest, SlaveElectsWhatTheOtherSideNominatedAndClosesTheRestAtTheEnd) {
  Start(false);
  auto a = Path(false), b = Path(true);
  conns_.Send(a);
  conns_.Send(b);
  // The value waits in the buffer if b's task is not listening yet.
  b->slave.Send(Unit{});
  EXPECT_TRUE(Eventually([&] { return Elected().size() == 1; }));
  EXPECT_EQ(Elected()[0], b);
  // Path a stays open as long as more paths may come; closing conns_ below cancels the context its
  // task waits on.
  EXPECT_EQ(a->closes, 0);
  conns_.Close();  // every worker has ended
  EXPECT_TRUE(Eventually([&] { return a->closes == 1; }));
  EXPECT_EQ(b->closes, 0);
}

}  // namespace
}  // namespace tv::peerlink::wayspan
