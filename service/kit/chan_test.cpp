/*
 * Exercises channels, Select and clock-driven timers: rendezvous and buffered sends, closing,
 * racing selects, move-only values and ticks. Tests about blocked threads have each thread enter a
 * shared Blockers object and go on only once AllWaiting has returned true, so that the main thread
 * acts on waits already under way. Most timer tests move a FakeClock by hand and look at the
 * channels with TryRecv, which needs neither a second thread nor real time.
 */
#include "chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "context.h"
#include "kit/testing/wait.h"
#include "waitgroup.h"

namespace tv {
namespace {

TEST(Chan, UnbufferedSendWaitsForReceiver) {
  Chan<int> c(0);
  std::atomic<bool> sent{false};
  testkit::Blockers waiting;
  std::thread t([&] {
    waiting.Enter();
    EXPECT_TRUE(c.Send(7));
    sent = true;
  });
  ASSERT_TRUE(waiting.AllWaiting(1));
  EXPECT_FALSE(sent.load()) << "a rendezvous send must not complete without a receiver";
  EXPECT_FALSE(c.TrySend(8)) << "nobody waits to receive";
  EXPECT_EQ(c.Recv(), 7);
  t.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, BufferedKeepsOrderAndCapacity) {
  Chan<int> c(2);
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_TRUE(c.TrySend(2));
  EXPECT_FALSE(c.TrySend(3));
  EXPECT_EQ(c.Len(), 2u);
  c.Close();
  // Values buffered before the close are still delivered, then the close is seen.
  EXPECT_EQ(c.Recv(), 1);
  EXPECT_EQ(c.Recv(), 2);
  EXPECT_EQ(c.Recv(), std::nullopt);
  bool closed = false;
  // TryRecv gives nullopt for an open, empty channel as well as for a closed one; the flag tells
  // the two apart.
  EXPECT_EQ(c.TryRecv(&closed), std::nullopt);
  EXPECT_TRUE(closed);
  // The buffer is empty again by now, so this refusal comes from the close and not from a lack of
  // room.
  EXPECT_FALSE(c.Send(4));
}

TEST(Chan, CloseWakesBlockedReceiversSendersAndSelects) {
  Chan<int> c(0), full(1);
  Chan<int> other(0);
  // Takes the only slot, so that the three Send(1) calls below have to block.
  full.TrySend(0);
  std::vector<std::thread> ts;
  std::atomic<int> woke{0};
  testkit::Blockers waiting;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      waiting.Enter();
      if (!c.Recv()) ++woke;
    });
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      waiting.Enter();
      if (!full.Send(1)) ++woke;
    });
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      waiting.Enter();
      std::optional<int> a, b;
      // Nobody sends to or closes other, so only case 1 can become ready, and a close leaves b
      // empty.
      if (Select(OnRecv(other, a), OnRecv(c, b)) == 1 && !b) ++woke;
    });
  // Three threads of each kind must be waiting before the closes; one that came later would find
  // its channel already closed and show nothing about waking.
  ASSERT_TRUE(waiting.AllWaiting(9));
  c.Close();
  full.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 9);
}

TEST(Chan, SelectTakesExactlyOneCase) {
  // Many senders race into selects over two channels: every value is received exactly once.
  Chan<int> a(0), b(0);
  constexpr int kPerSender = 2000;
  WaitGroup wg;
  for (int s = 0; s < 4; ++s)
    wg.Go([&, s] {
      // Odd senders feed a and even ones b, with ranges that do not overlap: sender 3 sends 6000
      // to 7999, and each value is its own index into seen.
      for (int i = 0; i < kPerSender; ++i) (s % 2 ? a : b).Send(s * kPerSender + i);
    });
  std::vector<int> seen(4 * kPerSender, 0);
  for (int i = 0; i < 4 * kPerSender; ++i) {
    std::optional<int> x, y;
    int r = Select(OnRecv(a, x), OnRecv(b, y));
    ++seen[r == 0 ? *x : *y];
  }
  wg.Wait();
  for (int n : seen) ASSERT_EQ(n, 1);
}

TEST(Chan, SelectSendAndNilChannels) {
  // A default-made channel is nil: its cases are never ready, so Select has to pass over it and
  // take the send.
  Chan<int> nil;
  Chan<int> c(1);
  int v = 5;
  bool sent = false;
  std::optional<int> never;
  EXPECT_EQ(Select(OnRecv(nil, never), OnSend(c, v, &sent)), 1);
  EXPECT_TRUE(sent);
  EXPECT_EQ(TrySelect(OnRecv(nil, never)), -1);
  EXPECT_EQ(c.Recv(), 5);
}

TEST(Chan, MoveOnlyValuesAreHandedOver) {
  // A unique_ptr cannot be copied, so this compiles only if the value is moved all the way from
  // Send to Recv.
  Chan<std::unique_ptr<int>> c(0);
  std::thread t([&] { c.Send(std::make_unique<int>(42)); });
  auto v = c.Recv();
  t.join();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 42);
}

TEST(Timer, FakeClockDrivesAfterTimerAndTicker) {
  FakeClock clock;
  auto after = After(seconds(30), clock);
  Timer timer(seconds(60), clock);
  Ticker ticker(seconds(10), clock);
  EXPECT_EQ(after.TryRecv(), std::nullopt);
  clock.Advance(seconds(29));
  EXPECT_EQ(after.TryRecv(), std::nullopt);
  // The ticker has now come due at 10, 20 and 30 seconds, while the 60-second timer is still
  // pending and can be stopped.
  clock.Advance(seconds(1));
  EXPECT_TRUE(after.TryRecv().has_value());
  // Ticks that nobody reads are dropped, not queued.
  EXPECT_TRUE(ticker.C().TryRecv().has_value());
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  EXPECT_TRUE(timer.Stop());
  clock.Advance(seconds(60));
  EXPECT_EQ(timer.C().TryRecv(), std::nullopt);
  ticker.Stop();
  // Takes out a tick left from before the Stop, so that the last check sees only what came after
  // it.
  ticker.C().TryRecv();
  clock.Advance(seconds(60));
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
}

TEST(Timer, ZeroPeriodTickerIsRefused) {
  FakeClock clock;
  Ticker t(Duration::zero(), clock);
  EXPECT_FALSE(t.Ok());
  clock.Advance(seconds(1));
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(Timer, RealClockFires) {
  auto c = After(milliseconds(5));
  EXPECT_TRUE(c.Recv().has_value());
}

}  // namespace
}  // namespace tv
