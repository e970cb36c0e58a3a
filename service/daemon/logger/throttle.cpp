#include "daemon/logger/throttle.h"

#include <mutex>

#include "daemon/logger/log.h"

namespace tv::logger {

struct Throttle::State {
  std::string what;
  int burst;
  Duration window;
  Clock& clock;
  std::mutex mu;
  TimePoint window_start{};
  int passed = 0;
  int64_t suppressed = 0;
  bool report_pending = false;
  TimerHandle report;

  State(std::string w, int b, Duration d, Clock& c)
      : what(std::move(w)), burst(b), window(d), clock(c) {}

  // Writes the count of the window that ended, if any; the caller holds `mu`.
  void ReportLocked() {
    if (suppressed > 0) Warningf("%d similar lines suppressed (%s)", suppressed, what);
    suppressed = 0;
  }
};

Throttle::Throttle(std::string what, int burst, Duration window, Clock& clock)
    : s_(std::make_shared<State>(std::move(what), burst, window, clock)) {}

Throttle::~Throttle() {
  std::lock_guard l(s_->mu);
  s_->report.Stop();
}

bool Throttle::Allow() {
  State& s = *s_;
  std::lock_guard l(s.mu);
  const TimePoint now = s.clock.Now();
  if (now - s.window_start >= s.window) {
    s.ReportLocked();
    s.window_start = now;
    s.passed = 0;
  }
  if (s.passed < s.burst) {
    ++s.passed;
    return true;
  }
  ++s.suppressed;
  // The count goes out when the window ends, also when no further line comes to carry it.
  if (!s.report_pending) {
    s.report_pending = true;
    std::weak_ptr<State> weak = s_;
    s.report = s.clock.AfterFunc(s.window_start + s.window - now, [weak] {
      auto state = weak.lock();
      if (!state) return;
      std::lock_guard l(state->mu);
      state->report_pending = false;
      state->ReportLocked();
    });
  }
  return false;
}

}  // namespace tv::logger
