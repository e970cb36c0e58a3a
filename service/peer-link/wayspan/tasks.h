// The tasks of one peer. Every task that its workers, paths and relays start is counted in one
// group, so that an owner (and a test) can wait until all of them have ended; the clock travels
// with it, so a fake clock reaches every timer of the peer.
#pragma once

#include <functional>
#include <memory>

#include "kit/clock.h"
#include "kit/waitgroup.h"

namespace tv::peerlink::wayspan {

class Tasks {
 public:
  explicit Tasks(Clock& clock = SystemClock())
      : clock_(&clock), wg_(std::make_shared<WaitGroup>()) {}

  // Starts `fn` as a task of its own, counted until it ends. Copies of a Tasks share the group.
  void Go(std::function<void()> fn) const {
    wg_->Go([wg = wg_, fn = std::move(fn)] { fn(); });
  }
  Clock& clock() const { return *clock_; }
  // Waits (real time) until every task has ended; false when `limit` passed first.
  bool Wait(Duration limit) const { return wg_->WaitFor(limit); }

 private:
  Clock* clock_;
  std::shared_ptr<WaitGroup> wg_;
};

}  // namespace tv::peerlink::wayspan
