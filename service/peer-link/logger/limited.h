// Log lines caused by what others send (refused datagrams, failed checks) are limited: one line
// per interval, and the next line that goes out says how many were held back, so that no sender
// can flood the log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "kit/clock.h"
#include "kit/format.h"
#include "peer-link/logger/log.h"

namespace tv::peerlink::logger {

class LimitedLog {
 public:
  explicit LimitedLog(Duration every = std::chrono::seconds(10), Clock& clock = SystemClock())
      : every_(every), clock_(clock) {}

  // At notice level, unless a line went out less than `every` ago.
  template <class... A>
  void Noticef(std::string_view format, const A&... args) {
    int64_t held;
    {
      std::lock_guard l(mu_);
      TimePoint now = clock_.Now();
      if (sent_ && now - last_ < every_) {
        ++suppressed_;
        return;
      }
      sent_ = true;
      last_ = now;
      held = suppressed_;
      suppressed_ = 0;
    }
    std::string line = Sprintf(format, args...);
    if (held > 0) line += Sprintf(" (%d suppressed)", held);
    Notice(line);
  }

 private:
  const Duration every_;
  Clock& clock_;
  std::mutex mu_;
  bool sent_ = false;
  TimePoint last_{};
  int64_t suppressed_ = 0;
};

}  // namespace tv::peerlink::logger
