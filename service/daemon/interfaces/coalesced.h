// A value kept for a short time and loaded by one caller at a time: callers that arrive while
// a load runs wait for it and share its result.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "kit/clock.h"

namespace tv::interfaces {

template <class T>
class coalescedFresh {
 public:
  coalescedFresh(Duration ttl, Clock& clock) : ttl_(ttl), clock_(clock) {}

  // The stored value and true while it is younger than the time to live.
  std::pair<T, bool> cached() const {
    std::lock_guard l(mu_);
    if (ok_ && clock_.Now() - at_ < ttl_) return {val_, true};
    return {T{}, false};
  }

  // The stored value while fresh; else the result of a run of `fresh`, started by this caller
  // or shared with the run already in progress. The time stamp is taken after the run.
  T load(const std::function<T()>& fresh) {
    if (auto [v, ok] = cached(); ok) return v;
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
      std::lock_guard l(group_mu_);
      if (!flight_) {
        flight_ = std::make_shared<Flight>();
        leader = true;
      }
      flight = flight_;
    }
    if (!leader) {
      std::unique_lock l(group_mu_);
      flight->cv.wait(l, [&] { return flight->done; });
      return flight->value;
    }
    T value;
    if (auto [v, ok] = cached(); ok) {
      value = std::move(v);
    } else {
      value = fresh();
      std::lock_guard l(mu_);
      val_ = value;
      at_ = clock_.Now();
      ok_ = true;
    }
    {
      std::lock_guard l(group_mu_);
      flight->value = value;
      flight->done = true;
      flight_.reset();
    }
    flight->cv.notify_all();
    return value;
  }

 private:
  struct Flight {
    std::condition_variable cv;
    bool done = false;
    T value;
  };

  const Duration ttl_;
  Clock& clock_;
  mutable std::mutex mu_;
  T val_{};
  TimePoint at_{};
  bool ok_ = false;
  std::mutex group_mu_;  // the call group: one run in flight
  std::shared_ptr<Flight> flight_;
};

}  // namespace tv::interfaces
