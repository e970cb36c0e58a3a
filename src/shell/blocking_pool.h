// The pool for blocking work: threads made on demand up to a cap, each ending after an idle
// spell. Commands whose bodies block for long (a Wi-Fi scan waits 4 seconds) run there, so they
// never hold a thread of the task runtime that runs the other commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tivoran::shell {

class BlockingPool {
 public:
  // `run` is true when the task runs on a pool thread, false when the pool stopped before it
  // could run.
  using Task = std::function<void(bool run)>;

  explicit BlockingPool(size_t maxThreads = 64,
                        std::chrono::milliseconds idleTimeout = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(Task task);

  // Cuts every sleepFor short, hands the queued tasks run = false, and waits until every pool
  // thread has ended. Tasks spawned afterwards get run = false at once.
  void shutdown();

  // Waits on the calling thread; false when the wait was cut short by shutdown.
  bool sleepFor(std::chrono::milliseconds duration);

  size_t threads() const;

 private:
  void work();

  const size_t maxThreads_;
  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mu_;
  std::condition_variable wake_;     // a task was queued, or the pool stops
  std::condition_variable stopped_;  // the pool stops: ends the sleeps
  std::condition_variable gone_;     // the last thread ended
  std::deque<Task> queue_;
  size_t live_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tivoran::shell
