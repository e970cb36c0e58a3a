// Time for the whole service: a clock interface with the real clock and a fake one that tests
// move by hand, so that waits of seconds or minutes run at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace clockdetail {
struct TimerEntry {
  std::function<void()> fn;
  // 0 pending, 1 fired, 2 stopped.
  std::atomic<int> state{0};
};
}  // namespace clockdetail

// A scheduled callback. Stop prevents it from running if it has not run yet.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<clockdetail::TimerEntry> e) : entry_(std::move(e)) {}
  // True when the callback was still pending and now never runs.
  bool Stop();

 private:
  std::shared_ptr<clockdetail::TimerEntry> entry_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time.
  virtual TimePoint Now() const = 0;
  // Runs `fn` once, `d` from now, on the clock's timer thread. `fn` must be short and must not
  // block: it typically closes a channel or sends without waiting.
  virtual TimerHandle AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The machine's clock; timers run on one background thread and follow the monotonic clock.
Clock& SystemClock();

// A clock that only moves when a test moves it. Timers that fall due run inside Advance/Set,
// in deadline order, each with Now() at its own deadline.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1700000000)));
  ~FakeClock() override;
  TimePoint Now() const override;
  TimerHandle AfterFunc(Duration d, std::function<void()> fn) override;

  void Advance(Duration d);
  void Set(TimePoint t);
  // Timers scheduled and neither fired nor stopped.
  size_t PendingTimers() const;
  // The deadline of the earliest of them; nullopt when none is pending. A test tells by it which
  // wait the code under test is in (a retransmission due in half a second, or a refresh due in
  // minutes).
  std::optional<TimePoint> NextDeadline() const;
  // Waits (in real time, at most `limit`) until at least `n` timers are pending: lets a test
  // advance only once the code under test has started its wait. False on time-out.
  bool WaitForTimers(size_t n, Duration limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tv
