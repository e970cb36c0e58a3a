// The pool that runs the API's handlers. A few threads serve the steady load; when work has
// waited for a while because every thread is busy (handlers that wait: key generation, VPN
// stop), the pool grows by one thread, up to a bound, so slow handlers never hold up the quick
// ones. Bursts of quick work do not make it grow: they clear within the grace time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tv::api {

class WorkerPool {
 public:
  WorkerPool(size_t core, size_t max);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> job);
  // Runs what is queued to its end, then stops every thread. Later posts are dropped.
  void Join();
  size_t threads() const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kGrace = std::chrono::milliseconds(20);
  // How long a thread that ran out of work looks for more before it sleeps: under load the
  // next job comes within microseconds, and waking a sleeping thread costs more than that.
  static constexpr auto kSpin = std::chrono::microseconds(50);

  void Spawn();  // with mu_ held
  void Run();
  void Watch();

  const size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable watch_cv_;
  std::deque<std::pair<Clock::time_point, std::function<void()>>> queue_;
  std::vector<std::thread> threads_;
  std::thread watcher_;
  size_t idle_ = 0;
  bool stopping_ = false;
  bool watcher_asleep_ = false;     // the watcher waits for the queue to fill
  std::atomic<size_t> pending_{0};  // queue_.size(), readable without mu_
};

}  // namespace tv::api
