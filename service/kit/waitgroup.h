// Waiting for a set of tasks, and starting tasks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "context.h"

namespace tv {

// Counts work in flight; `Go` starts a task on a thread of its own, counted until it ends.
// A wait that sees the count at zero returns only once the threads of the ended tasks are gone
// too: what they held is released and their thread-local state is torn down, so nothing of a
// task outlives the wait (a process may end right after it).
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  // Joins the threads of ended tasks; a task still running is left to end on its own.
  ~WaitGroup();

  void Add(int64_t n = 1);
  void Done() { Add(-1); }
  // Blocks until the count is back to zero.
  void Wait();
  // Blocks until the count is zero or `timeout` of real time has passed; true when zero.
  bool WaitFor(Duration timeout);
  // Starts `fn` as a task counted in this group. A task may own the group: the group may end
  // with the last thing the task holds.
  void Go(std::function<void()> fn);

 private:
  using Running = std::list<std::thread>;
  void Finish(Running::iterator self);
  // Joins the threads of ended tasks, taken out of the group under its lock.
  static void Join(std::vector<std::thread> ended);
  bool Idle() const { return count_ == 0 && reaping_ == 0; }

  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  Running running_;
  std::vector<std::thread> ended_;
  int reaping_ = 0;  // calls of Go joining ended threads: a wait waits for them too
};

// Starts `fn` as a task of its own that nobody joins; it must end by itself (typically through
// a context).
inline void Go(std::function<void()> fn) {
  std::thread(std::move(fn)).detach();
}

}  // namespace tv
