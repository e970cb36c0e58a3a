// Log lines caused by malformed requests: at most a few per ten seconds, so that a client cannot
// flood the log; the next line that passes tells how many were left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "daemon/logger/log.h"

namespace tv::api {

class RequestErrorLog {
 public:
  void Error(const std::string& line) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard l(mu_);
    if (now - windowStart_ > std::chrono::seconds(10)) {
      windowStart_ = now;
      inWindow_ = 0;
    }
    if (++inWindow_ > 5) {
      ++suppressed_;
      return;
    }
    if (suppressed_ > 0) {
      logger::Errorf("%s (%d similar lines suppressed)", line, suppressed_);
      suppressed_ = 0;
    } else {
      logger::Error(line);
    }
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  int64_t suppressed_ = 0;
};

}  // namespace tv::api
