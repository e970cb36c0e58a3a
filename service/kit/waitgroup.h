// Waiting for a set of tasks, and starting tasks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "context.h"

namespace tv {

class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard l(mu_);
    count_ += n;
    if (count_ <= 0) {
      count_ = 0;
      cv_.notify_all();
    }
  }
  void Done() { Add(-1); }
  // Blocks until the count is back to zero.
  void Wait() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return count_ == 0; });
  }
  // Blocks until the count is zero or `timeout` of real time has passed; true when zero.
  bool WaitFor(Duration timeout) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return count_ == 0; });
  }
  // Starts `fn` as a task counted in this group.
  void Go(std::function<void()> fn) {
    Add(1);
    std::thread([this, fn = std::move(fn)] {
      fn();
      Done();
    }).detach();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// Starts `fn` as a task of its own that nobody joins; it must end by itself (typically through
// a context).
inline void Go(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace tv
