/*
 * Checks with real threads and real time that the pool grows past jobs that block, and that Join
 * drains the queue while the thread count stays within its bound.
 */
#include "daemon/api/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tv::api {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, WaitingJobsDoNotHoldUpTheRest) {
  WorkerPool pool(2, 8);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Two of these fill the core threads and two wait in the queue ahead of the quick job, which
  // therefore needs a fifth thread to run.
  for (int i = 0; i < 4; ++i) pool.Post([gate] { gate.wait(); });  // four handlers that wait
  std::promise<void> quick;
  auto done = quick.get_future();
  pool.Post([&] { quick.set_value(); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready)
      << "the pool grows past its waiting threads";
  EXPECT_LE(pool.threads(), 8u);
  // Must come before Join, which waits for the gated jobs and would otherwise hang.
  release.set_value();
  pool.Join();
}

TEST(WorkerPoolTest, JoinRunsWhatIsQueuedAndStaysBounded) {
  WorkerPool pool(1, 3);
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) {
    pool.Post([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  }
  // One thread at the start and 100 ms of work make the pool want to grow, so the bound is really
  // tested.
  EXPECT_LE(pool.threads(), 3u);
  pool.Join();
  EXPECT_EQ(ran.load(), 100);
  pool.Post([&] { ++ran; });  // after Join: dropped
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace tv::api
