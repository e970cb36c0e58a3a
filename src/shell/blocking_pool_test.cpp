/*
 * Runs the pool with real threads and real time. Tasks report through atomics or a promise, and
 * the test thread polls or blocks on these before it asserts, so no check relies on how fast a
 * thread starts.
 */
#include "shell/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tivoran::shell {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that other threads make true; fails after a generous limit.
template <class F>
bool eventually(F f) {
  // 2000 rounds of 5 ms give a condition at least 10 seconds.
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(BlockingPool, RunsBlockingTasksSideBySideUpToItsCap) {
  BlockingPool pool(3);
  std::atomic<int> running{0}, peak{0}, done{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  for (int i = 0; i < 5; ++i) {
    pool.spawn([&, gate](bool run) {
      ASSERT_TRUE(run);
      const int now = ++running;
      // A failed exchange reloads p, so the loop ends once another task has stored a peak at least
      // as high.
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
      }
      gate.wait();
      --running;
      // Last use of the locals, which are destroyed before the pool: once done reads 5, no task
      // touches them.
      ++done;
    });
  }
  // The gate is still shut, so three tasks hold the three threads and the other two stay queued.
  ASSERT_TRUE(eventually([&] { return running == 3; }));
  EXPECT_EQ(pool.threads(), 3u);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return done == 5; }));
  EXPECT_EQ(peak, 3);
}

TEST(BlockingPool, IdleThreadsEnd) {
  BlockingPool pool(4, 20ms);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) pool.spawn([&](bool) { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 4; }));
  ASSERT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // Adds 1 only when run is true, so reaching 5 proves that a pool with no threads left starts a
  // new one.
  pool.spawn([&](bool run) { done += run; });
  ASSERT_TRUE(eventually([&] { return done == 5; }));
}

// Stopping cuts the sleeps short, hands the queued tasks run = false and joins the threads; a
// task spawned afterwards is refused at once.
TEST(BlockingPool, ShutdownEndsWaitsAndDropsQueuedTasks) {
  BlockingPool pool(1);
  std::atomic<bool> sleeping{false};
  std::atomic<int> cut{-1}, dropped{0};
  pool.spawn([&](bool) {
    // Set before the sleep begins; a shutdown landing in between still cuts it, as sleepFor tests
    // the stop flag before waiting.
    sleeping = true;
    cut = pool.sleepFor(60s) ? 0 : 1;
  });
  // With a cap of one, this task stays queued behind the sleeper until shutdown drops it.
  pool.spawn([&](bool run) { dropped += run ? 0 : 1; });
  ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
  const auto start = std::chrono::steady_clock::now();
  pool.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(pool.threads(), 0u);
  // A plain bool is enough, because a refused task runs inside spawn on the calling thread.
  bool ran = true;
  pool.spawn([&](bool run) { ran = run; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(pool.sleepFor(1ms));
}

TEST(BlockingPool, ATaskThatThrowsLeavesThePoolWorking) {
  BlockingPool pool(1);
  pool.spawn([](bool) { throw std::runtime_error("boom"); });
  std::promise<bool> after;
  pool.spawn([&](bool run) { after.set_value(run); });
  EXPECT_TRUE(after.get_future().get());
}

TEST(BlockingPool, SleepForWaitsItsTime) {
  BlockingPool pool;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pool.sleepFor(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace tivoran::shell
