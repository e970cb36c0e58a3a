#include "daemon/logger/throttle.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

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
  s_->ReportLocked();  // a count not yet written goes out now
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

struct RepeatedLines::State {
  struct Text {
    std::shared_ptr<Throttle> throttle;
    uint64_t seen;  // when last seen, in lines
  };
  int burst;
  Duration window;
  Clock& clock;
  size_t max_texts;
  std::mutex mu;
  // By a hash of the text: a page's line may be 64 KiB, and a rare collision only shares a
  // count.
  std::unordered_map<size_t, Text> texts;
  uint64_t lines = 0;
};

RepeatedLines::RepeatedLines(int burst, Duration window, Clock& clock, size_t max_texts)
    : s_(new State{burst, window, clock, max_texts, {}, {}}) {}

RepeatedLines::~RepeatedLines() = default;

bool RepeatedLines::Allow(std::string_view message) {
  const size_t key = std::hash<std::string_view>()(message);
  std::shared_ptr<Throttle> throttle;
  // Dropped after the lock: a throttle may be writing its count, which comes back here.
  std::vector<std::shared_ptr<Throttle>> dropped;
  {
    std::lock_guard l(s_->mu);
    const uint64_t line = ++s_->lines;
    auto it = s_->texts.find(key);
    if (it == s_->texts.end()) {
      if (s_->texts.size() >= s_->max_texts) {
        // The text seen longest ago makes room; its throttle writes its count as it goes.
        auto oldest = std::min_element(s_->texts.begin(), s_->texts.end(), [](auto& x, auto& y) {
          return x.second.seen < y.second.seen;
        });
        dropped.push_back(std::move(oldest->second.throttle));
        s_->texts.erase(oldest);
      }
      auto t = std::make_shared<Throttle>("repeated: " + Shorten(message, 120), s_->burst,
                                          s_->window, s_->clock);
      it = s_->texts.emplace(key, State::Text{std::move(t), line}).first;
    }
    it->second.seen = line;
    throttle = it->second.throttle;
  }
  // Outside the lock: the throttle may write its count, and that line comes through here.
  return throttle->Allow();
}

}  // namespace tv::logger
