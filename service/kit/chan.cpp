/*
 * Completes one of several channel operations and builds timers and tickers on channels.
 * SelectImpl locks the channels, polls each case and, when none is ready, queues a single Waiter
 * on all of them and sleeps. The partner that claims the Waiter moves the value itself, so the
 * sleeper only has to clean up and report. The timers send from clock callbacks with TrySend into
 * a buffer of one, so an unread value makes them drop the new one instead of waiting.
 */
#include "chan.h"

#include <random>

namespace tv {
namespace chandetail {
namespace {

// Locks every distinct channel of the cases in address order, so that two Selects over the
// same channels never deadlock.
class LockAll {
 public:
  // Nil channels have nothing to lock. Duplicates must go, since one thread may not lock the same
  // std::mutex twice.
  LockAll(Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (cases[i].state) order_.push_back(cases[i].state.get());
    std::sort(order_.begin(), order_.end());
    order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
  }
  void Lock() {
    for (auto* s : order_) s->mu.lock();
  }
  void Unlock() {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) (*it)->mu.unlock();
  }

 private:
  std::vector<StateBase*> order_;
};

size_t RandomStart(size_t n) {
  if (n < 2) return 0;
  thread_local std::minstd_rand rng(std::random_device{}());
  return rng() % n;
}

}  // namespace

int SelectImpl(Case* cases, size_t n, bool block) {
  LockAll locks(cases, n);
  locks.Lock();
  // Poll in a random rotation so that no ready case starves another.
  size_t start = RandomStart(n);
  // With three cases and a start of 2 the order is 2, 0, 1.
  for (size_t k = 0; k < n; ++k) {
    size_t i = (start + k) % n;
    Case& c = cases[i];
    if (!c.state) continue;
    bool done =
        c.send ? c.state->TrySendLocked(c.slot, &c.ok) : c.state->TryRecvLocked(c.slot, &c.ok);
    if (done) {
      locks.Unlock();
      if (c.ok_out) *c.ok_out = c.ok;
      return int(i);
    }
  }
  if (!block) {
    locks.Unlock();
    return -1;
  }

  // The queues keep raw pointers to these locals, so `entries` gets its full size at once and
  // never moves. The locks are held since the poll, so no partner can slip in unseen before the
  // cases are queued. If all channels are nil, the wait never ends.
  Waiter w;
  std::vector<Entry> entries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!cases[i].state) continue;
    entries[i] = Entry{&w, int(i), cases[i].slot, &cases[i].ok};
    cases[i].state->EnqueueLocked(&entries[i], cases[i].send);
  }
  locks.Unlock();
  // A partner is often only microseconds away: spin briefly before sleeping on the futex.
  for (int spin = 0; spin < 4000 && !w.done.load(std::memory_order_acquire); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  {
    // Also waits for the waker to leave Wake(), after which nothing touches `w`.
    std::unique_lock l(w.m);
    w.cv.wait(l, [&] { return w.woken; });
  }
  // Entries of the cases that lost may still be queued and must be gone before this frame ends;
  // the winner's was removed when it was claimed.
  locks.Lock();
  for (size_t i = 0; i < n; ++i)
    if (cases[i].state) cases[i].state->DequeueLocked(&entries[i], cases[i].send);
  locks.Unlock();
  int fired = w.fired.load(std::memory_order_acquire);
  if (cases[fired].ok_out) *cases[fired].ok_out = cases[fired].ok;
  return fired;
}

}  // namespace chandetail

Chan<TimePoint> After(Duration d, Clock& clock) {
  Chan<TimePoint> c(1);
  clock.AfterFunc(d, [c, &clock] { c.TrySend(clock.Now()); });
  return c;
}

Timer::Timer(Duration d, Clock& clock) : clock_(clock) {
  Reset(d);
}

void Timer::Reset(Duration d) {
  handle_.Stop();
  // An unread time from the last run would fill the buffer and make the new one be dropped.
  c_.TryRecv();
  Chan<TimePoint> c = c_;
  Clock* clock = &clock_;
  handle_ = clock_.AfterFunc(d, [c, clock] { c.TrySend(clock->Now()); });
}

struct Ticker::Shared {
  std::mutex mu;
  bool stopped = false;
  TimerHandle handle;
};

Ticker::Ticker(Duration period, Clock& clock)
    : clock_(clock), period_(period), shared_(std::make_shared<Shared>()) {
  Arm();
}

void Ticker::Arm() {
  if (period_ <= Duration::zero()) return;
  std::weak_ptr<Shared> weak = shared_;
  Chan<TimePoint> c = c_;
  Clock* clock = &clock_;
  Duration period = period_;
  // Each tick arms the next one.
  struct Tick {
    static void Schedule(std::weak_ptr<Shared> weak, Chan<TimePoint> c, Clock* clock,
                         Duration period) {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard l(s->mu);
      if (s->stopped) return;
      // Stored under the lock, so Stop either finds this handle or has already set `stopped`,
      // which ends the chain above.
      s->handle = clock->AfterFunc(period, [weak, c, clock, period] {
        c.TrySend(clock->Now());
        Schedule(weak, c, clock, period);
      });
    }
  };
  Tick::Schedule(weak, c, clock, period);
}

void Ticker::Stop() {
  std::lock_guard l(shared_->mu);
  shared_->stopped = true;
  shared_->handle.Stop();
}

void Ticker::Reset(Duration period) {
  {
    std::lock_guard l(shared_->mu);
    shared_->handle.Stop();
    shared_->stopped = true;
  }
  // A callback of the old chain that is already running still refers to the old, stopped state, so
  // it cannot arm itself again beside the new chain.
  shared_ = std::make_shared<Shared>();
  period_ = period;
  c_.TryRecv();
  Arm();
}

}  // namespace tv
