// For tests: waiting for a condition instead of sleeping for a guessed time.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::testkit {

// Checks `done` until it holds, at least every `every`, for at most `limit` of real time; its
// last answer. The limit only keeps a failing test from hanging the run: a passing test ends as
// soon as the condition holds.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// True while thread `tid` of this process (its gettid()) waits in system call `nr` (SYS_accept4,
// SYS_poll, ...): a test then knows that the call has started, rather than guessing how long
// that takes.
inline bool InSyscall(pid_t tid, long nr) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long current = -1;
  return static_cast<bool>(in >> current) && current == nr;
}

// The threads a test starts to block (on a channel, a lock, a condition variable), so that the
// test acts on them only once every one of them waits, instead of after a guessed pause.
class Blockers {
 public:
  // First thing in each such thread.
  void Enter() {
    std::lock_guard l(mu_);
    tids_.push_back(gettid());
  }
  // True once `n` threads entered and each waits in a futex (the wait of a lock or a condition
  // variable); a thread still on its way there finds the state the test then makes.
  bool AllWaiting(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
          std::lock_guard l(mu_);
          if (tids_.size() < n) return false;
          for (pid_t tid : tids_)
            if (!InSyscall(tid, SYS_futex)) return false;
          return true;
        },
        limit);
  }

 private:
  std::mutex mu_;
  std::vector<pid_t> tids_;
};

}  // namespace tv::testkit
