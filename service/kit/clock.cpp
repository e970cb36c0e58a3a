#include "clock.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tv {

bool TimerHandle::Stop() {
  if (!entry_) return false;
  int expected = 0;
  return entry_->state.compare_exchange_strong(expected, 2);
}

namespace {

// Runs one timer entry unless it was stopped first.
void Fire(const std::shared_ptr<clockdetail::TimerEntry>& e) {
  int expected = 0;
  if (e->state.compare_exchange_strong(expected, 1)) {
    auto fn = std::move(e->fn);
    fn();
  }
}

template <class Tp>
struct Scheduled {
  Tp when;
  uint64_t seq;
  std::shared_ptr<clockdetail::TimerEntry> entry;
  bool operator>(const Scheduled& o) const { return when != o.when ? when > o.when : seq > o.seq; }
};

// The system clock is often first used during static initialisation, before the program blocks
// its stop signals for the thread that waits for them. A thread started then would take an
// interrupt with its default action and end the process, so the timer thread blocks them all.
std::thread StartWithSignalsBlocked(std::function<void()> fn) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread t(std::move(fn));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

class RealClock : public Clock {
 public:
  RealClock() : thread_(StartWithSignalsBlocked([this] { Loop(); })) {}
  ~RealClock() override {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  TimePoint Now() const override { return std::chrono::system_clock::now(); }

  TimerHandle AfterFunc(Duration d, std::function<void()> fn) override {
    auto e = std::make_shared<clockdetail::TimerEntry>();
    e->fn = std::move(fn);
    auto when = std::chrono::steady_clock::now() + d;
    bool earliest;
    {
      std::lock_guard l(mu_);
      PurgeStopped();
      earliest = heap_.empty() || when < heap_.top().when;
      heap_.push({when, seq_++, e});
    }
    if (earliest) cv_.notify_one();
    return TimerHandle(e);
  }

 private:
  using Entry = Scheduled<std::chrono::steady_clock::time_point>;

  // Timers stopped long before their deadline would pile up in loops that arm one per round.
  void PurgeStopped() {
    if (heap_.size() < purge_at_) return;
    std::vector<Entry> keep;
    while (!heap_.empty()) {
      if (heap_.top().entry->state.load() == 0) keep.push_back(heap_.top());
      heap_.pop();
    }
    for (auto& k : keep) heap_.push(std::move(k));
    purge_at_ = std::max<size_t>(64, 2 * heap_.size());
  }

  void Loop() {
    std::unique_lock l(mu_);
    while (!stop_) {
      if (heap_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto when = heap_.top().when;
      if (std::chrono::steady_clock::now() < when) {
        cv_.wait_until(l, when);
        continue;
      }
      auto e = heap_.top().entry;
      heap_.pop();
      l.unlock();
      Fire(e);
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
  uint64_t seq_ = 0;
  size_t purge_at_ = 64;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

Clock& SystemClock() {
  // Never destroyed: detached tasks may still arm timers while the process exits.
  static RealClock* clock = new RealClock();
  return *clock;
}

struct FakeClock::State {
  using Entry = Scheduled<TimePoint>;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  TimePoint now;
  uint64_t seq = 0;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  // Serialises Advance/Set so that timers fire in order even with two movers.
  std::mutex move_mu;
};

FakeClock::FakeClock(TimePoint start) : s_(std::make_unique<State>()) {
  s_->now = start;
}
FakeClock::~FakeClock() = default;

TimePoint FakeClock::Now() const {
  std::lock_guard l(s_->mu);
  return s_->now;
}

TimerHandle FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  auto e = std::make_shared<clockdetail::TimerEntry>();
  e->fn = std::move(fn);
  {
    std::lock_guard l(s_->mu);
    s_->heap.push({s_->now + std::chrono::duration_cast<TimePoint::duration>(d), s_->seq++, e});
  }
  s_->changed.notify_all();
  return TimerHandle(e);
}

void FakeClock::Advance(Duration d) {
  Set(Now() + std::chrono::duration_cast<TimePoint::duration>(d));
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard move(s_->move_mu);
  for (;;) {
    std::shared_ptr<clockdetail::TimerEntry> due;
    {
      std::lock_guard l(s_->mu);
      if (!s_->heap.empty() && s_->heap.top().when <= t) {
        if (s_->heap.top().when > s_->now) s_->now = s_->heap.top().when;
        due = s_->heap.top().entry;
        s_->heap.pop();
      } else {
        if (t > s_->now) s_->now = t;
        break;
      }
    }
    Fire(due);
  }
  s_->changed.notify_all();
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard l(s_->mu);
  // Count only live entries; stopped ones stay in the heap until their deadline.
  auto copy = s_->heap;
  size_t n = 0;
  while (!copy.empty()) {
    if (copy.top().entry->state.load() == 0) ++n;
    copy.pop();
  }
  return n;
}

std::optional<TimePoint> FakeClock::NextDeadline() const {
  std::lock_guard l(s_->mu);
  auto copy = s_->heap;
  for (; !copy.empty(); copy.pop())
    if (copy.top().entry->state.load() == 0) return copy.top().when;
  return std::nullopt;
}

bool FakeClock::WaitForTimers(size_t n, Duration limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (PendingTimers() < n) {
    bool expired = false;
    {
      std::unique_lock l(s_->mu);
      expired = s_->changed.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(5))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline;
    }
    // Counted outside the lock, which PendingTimers takes itself.
    if (expired) return PendingTimers() >= n;
  }
  return true;
}

}  // namespace tv
