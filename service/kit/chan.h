// Channels between tasks: Chan<T> with a capacity of 0 (rendezvous) to n, close, and a select
// over several channels that also waits on contexts and timers.
//
//   Chan<int> c(0);
//   std::optional<int> v;
//   switch (Select(OnRecv(c, v), OnDone(ctx))) {
//     case 0: ...  // v holds a value, or is empty when c was closed
//     case 1: ...  // ctx ended
//   }
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clock.h"
#include "error.h"

namespace tv {

struct Unit {};

namespace chandetail {

// One blocked Select. The first channel operation that claims it decides which case fired.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  std::atomic<int> fired{-1};
  std::atomic<bool> done{false};  // mirrors `woken` for a short spin before sleeping

  bool Claim(int index) {
    int expected = -1;
    return fired.compare_exchange_strong(expected, index, std::memory_order_acq_rel);
  }
  // Notifies under the lock: the waiter may be destroyed as soon as the lock is released.
  void Wake() {
    std::lock_guard l(m);
    woken = true;
    done.store(true, std::memory_order_release);
    cv.notify_one();
  }
};

// A case of a blocked Select, queued on its channel.
struct Entry {
  Waiter* waiter;
  int index;
  void* slot;  // send: T* to move from; receive: std::optional<T>* to fill
  bool* ok;    // send: delivered; receive: got a value (false: closed)
};

class StateBase {
 public:
  virtual ~StateBase() = default;
  std::mutex mu;
  // With `mu` held: complete the operation now if possible.
  virtual bool TrySendLocked(void* value, bool* ok) = 0;
  virtual bool TryRecvLocked(void* out, bool* ok) = 0;
  void EnqueueLocked(Entry* e, bool send) { (send ? sendq : recvq).push_back(e); }
  void DequeueLocked(Entry* e, bool send) {
    auto& q = send ? sendq : recvq;
    auto it = std::find(q.begin(), q.end(), e);
    if (it != q.end()) q.erase(it);
  }

 protected:
  // The first entry that can still be claimed, removed from `q`; entries of Selects that
  // already fired elsewhere are dropped on the way.
  static Entry* ClaimFront(std::deque<Entry*>& q) {
    while (!q.empty()) {
      Entry* e = q.front();
      q.pop_front();
      if (e->waiter->Claim(e->index)) return e;
    }
    return nullptr;
  }
  std::deque<Entry*> sendq, recvq;
};

struct Case {
  std::shared_ptr<StateBase> state;  // null: a nil channel, never ready
  bool send = false;
  void* slot = nullptr;
  bool ok = false;
  bool* ok_out = nullptr;
};

// Returns the index of the case that completed, or -1 when `block` is false and none could.
int SelectImpl(Case* cases, size_t n, bool block);

template <class T>
class State : public StateBase {
 public:
  explicit State(size_t cap) : cap_(cap) {}

  bool TrySendLocked(void* value, bool* ok) override {
    T& v = *static_cast<T*>(value);
    if (closed_) {
      *ok = false;
      return true;
    }
    if (Entry* e = ClaimFront(recvq)) {
      *static_cast<std::optional<T>*>(e->slot) = std::move(v);
      *e->ok = true;
      e->waiter->Wake();
      *ok = true;
      return true;
    }
    if (buf_.size() < cap_) {
      buf_.push_back(std::move(v));
      *ok = true;
      return true;
    }
    return false;
  }

  bool TryRecvLocked(void* out, bool* ok) override {
    auto& dst = *static_cast<std::optional<T>*>(out);
    if (!buf_.empty()) {
      dst = std::move(buf_.front());
      buf_.pop_front();
      if (Entry* e = ClaimFront(sendq)) {
        buf_.push_back(std::move(*static_cast<T*>(e->slot)));
        *e->ok = true;
        e->waiter->Wake();
      }
      *ok = true;
      return true;
    }
    if (Entry* e = ClaimFront(sendq)) {
      dst = std::move(*static_cast<T*>(e->slot));
      *e->ok = true;
      e->waiter->Wake();
      *ok = true;
      return true;
    }
    if (closed_) {
      dst.reset();
      *ok = false;
      return true;
    }
    return false;
  }

  // Wakes every waiting receiver (they see the close) and sender (their send fails).
  bool Close() {
    std::lock_guard l(mu);
    if (closed_) return false;
    closed_ = true;
    for (auto* q : {&recvq, &sendq})
      while (Entry* e = ClaimFront(*q)) {
        *e->ok = false;
        e->waiter->Wake();
      }
    return true;
  }

  size_t Len() {
    std::lock_guard l(mu);
    return buf_.size();
  }
  bool Closed() {
    std::lock_guard l(mu);
    return closed_;
  }
  size_t cap() const { return cap_; }

 private:
  const size_t cap_;
  std::deque<T> buf_;
  bool closed_ = false;
};

}  // namespace chandetail

class Context;

// A handle to a channel; copies share it. A default-constructed Chan is nil: operations on it
// never complete (a Select case on it never fires), as with a nil channel.
template <class T>
class Chan {
 public:
  Chan() = default;
  explicit Chan(size_t capacity) : s_(std::make_shared<chandetail::State<T>>(capacity)) {}

  bool IsNil() const { return !s_; }
  size_t Cap() const { return s_ ? s_->cap() : 0; }
  size_t Len() const { return s_ ? s_->Len() : 0; }
  bool Closed() const { return s_ && s_->Closed(); }

  // Blocks until the value is taken or buffered. False when the channel is (or gets) closed.
  bool Send(T value) const;
  // Without waiting: true when the value was taken or buffered.
  bool TrySend(T value) const;
  // Blocks for a value; empty once the channel is closed and drained.
  std::optional<T> Recv() const;
  // Without waiting: a value if one is ready. `closed` (optional) tells a closed channel apart.
  std::optional<T> TryRecv(bool* closed = nullptr) const;
  // Closes the channel; closing twice does nothing. Values already buffered stay receivable.
  void Close() const {
    if (s_) s_->Close();
  }
  // Receives and drops values until the channel is closed.
  void Drain() const {
    while (Recv()) {
    }
  }

  // Context-aware forms; they end with the context's error when it ends first.
  Error Send(const Context& ctx, T value) const;
  std::optional<T> Recv(const Context& ctx, Error* err = nullptr) const;

  friend bool operator==(const Chan& a, const Chan& b) { return a.s_ == b.s_; }

 private:
  template <class U>
  friend chandetail::Case OnRecv(const Chan<U>&, std::optional<U>&);
  template <class U>
  friend chandetail::Case OnSend(const Chan<U>&, U&, bool*);
  std::shared_ptr<chandetail::State<T>> s_;
};

// Select cases. A receive case fills `out` (empty when the channel was closed); a send case
// moves `value` out only when it fires and sets `*sent` to whether the channel took it.
template <class T>
chandetail::Case OnRecv(const Chan<T>& ch, std::optional<T>& out) {
  out.reset();
  chandetail::Case c;
  c.state = ch.s_;
  c.slot = &out;
  return c;
}

template <class T>
chandetail::Case OnSend(const Chan<T>& ch, T& value, bool* sent = nullptr) {
  chandetail::Case c;
  c.state = ch.s_;
  c.send = true;
  c.slot = &value;
  c.ok_out = sent;
  return c;
}

// Blocks until one case completes and returns its index (cases in argument order).
template <class... C>
int Select(C&&... cases) {
  chandetail::Case arr[] = {std::forward<C>(cases)...};
  return chandetail::SelectImpl(arr, sizeof...(C), true);
}

// Like Select, but returns -1 at once when no case can complete.
template <class... C>
int TrySelect(C&&... cases) {
  chandetail::Case arr[] = {std::forward<C>(cases)...};
  return chandetail::SelectImpl(arr, sizeof...(C), false);
}

template <class T>
bool Chan<T>::Send(T value) const {
  bool sent = false;
  Select(OnSend(*this, value, &sent));
  return sent;
}

template <class T>
bool Chan<T>::TrySend(T value) const {
  bool sent = false;
  return TrySelect(OnSend(*this, value, &sent)) == 0 && sent;
}

template <class T>
std::optional<T> Chan<T>::Recv() const {
  std::optional<T> v;
  Select(OnRecv(*this, v));
  return v;
}

template <class T>
std::optional<T> Chan<T>::TryRecv(bool* closed) const {
  std::optional<T> v;
  int r = TrySelect(OnRecv(*this, v));
  if (closed) *closed = (r == 0 && !v);
  return v;
}

// A channel that receives the clock's time once, `d` from now.
Chan<TimePoint> After(Duration d, Clock& clock = SystemClock());

// A one-shot timer with its channel; Stop and Reset as for a stopwatch alarm.
class Timer {
 public:
  Timer(Duration d, Clock& clock = SystemClock());
  ~Timer() { Stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  const Chan<TimePoint>& C() const { return c_; }
  // True when the timer was pending and now will not fire.
  bool Stop() { return handle_.Stop(); }
  // Stops the timer, empties its channel and arms it again for `d`.
  void Reset(Duration d);

 private:
  Clock& clock_;
  Chan<TimePoint> c_{1};
  TimerHandle handle_;
};

// Sends the clock's time on C() every period; a tick is dropped while the last one is unread.
// A period of zero or less is refused (Ok() false, no ticks) instead of spinning.
class Ticker {
 public:
  Ticker(Duration period, Clock& clock = SystemClock());
  ~Ticker() { Stop(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  bool Ok() const { return period_ > Duration::zero(); }
  const Chan<TimePoint>& C() const { return c_; }
  void Stop();
  // Restarts the ticks with a new period.
  void Reset(Duration period);

 private:
  struct Shared;
  void Arm();
  Clock& clock_;
  Duration period_;
  Chan<TimePoint> c_{1};
  std::shared_ptr<Shared> shared_;
};

}  // namespace tv
