// Reads a worker's two streams in a task of its own until both are closed, noting every count with
// the time it arrived and every error, for tests to look at while the worker runs.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "speedtest/client/speed/worker/worker.h"

namespace tv::speedtest::worker {

class StreamReader {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit StreamReader(Transfer t) {
    thread_ = std::thread([this, t] {
      Chan<int64_t> counts = t.counts;
      Chan<Error> errors = t.errors;
      while (!counts.IsNil() || !errors.IsNil()) {
        std::optional<int64_t> c;
        std::optional<Error> e;
        int i = Select(OnRecv(counts, c), OnRecv(errors, e));
        std::lock_guard l(mu_);
        if (i == 0 && c) {
          counts_.push_back(*c);
          times_.push_back(std::chrono::steady_clock::now());
        } else if (i == 0) {
          counts = {};
        } else if (e) {
          errors_.push_back(*e);
        } else {
          errors = {};
        }
      }
      done_ = true;
    });
  }
  ~StreamReader() { thread_.join(); }

  bool Done() const { return done_.load(); }
  std::vector<int64_t> Counts() {
    std::lock_guard l(mu_);
    return counts_;
  }
  std::vector<Time> CountTimes() {
    std::lock_guard l(mu_);
    return times_;
  }
  int64_t Bytes() {
    std::lock_guard l(mu_);
    return std::accumulate(counts_.begin(), counts_.end(), int64_t(0));
  }
  std::vector<Error> Errors() {
    std::lock_guard l(mu_);
    return errors_;
  }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::vector<int64_t> counts_;
  std::vector<Time> times_;
  std::vector<Error> errors_;
  std::atomic<bool> done_{false};
};

}  // namespace tv::speedtest::worker
