#include "kit/waitgroup.h"

namespace tv {

WaitGroup::~WaitGroup() {
  std::vector<std::thread> ended;
  {
    std::lock_guard l(mu_);
    ended.swap(ended_);
    for (auto& t : running_) t.detach();
  }
  Join(std::move(ended));
}

void WaitGroup::Add(int64_t n) {
  std::lock_guard l(mu_);
  count_ += n;
  if (count_ <= 0) {
    count_ = 0;
    cv_.notify_all();
  }
}

void WaitGroup::Wait() {
  std::vector<std::thread> ended;
  {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return Idle(); });
    ended.swap(ended_);
  }
  Join(std::move(ended));
}

bool WaitGroup::WaitFor(Duration timeout) {
  std::vector<std::thread> ended;
  {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, timeout, [&] { return Idle(); })) return false;
    ended.swap(ended_);
  }
  Join(std::move(ended));
  return true;
}

void WaitGroup::Go(std::function<void()> fn) {
  std::vector<std::thread>
      ended;  // a group that starts tasks without waiting still frees their threads
  {
    std::lock_guard l(mu_);
    ended.swap(ended_);
    if (!ended.empty()) ++reaping_;
    ++count_;
    auto self = running_.emplace(running_.end());
    // The thread cannot reach Finish before its handle is in place: Finish takes the lock.
    *self = std::thread([this, self, fn = std::move(fn)] {
      fn();
      Finish(self);
      // Nothing of the group is touched from here: what `fn` holds (perhaps the group's owner)
      // goes as the thread ends, and a wait joins the thread after that.
    });
  }
  if (ended.empty()) return;
  Join(std::move(ended));
  std::lock_guard l(mu_);
  if (--reaping_ == 0 && count_ == 0) cv_.notify_all();
}

void WaitGroup::Finish(Running::iterator self) {
  std::lock_guard l(mu_);
  ended_.push_back(std::move(*self));
  running_.erase(self);
  if (--count_ <= 0) {
    count_ = 0;
    cv_.notify_all();
  }
}

void WaitGroup::Join(std::vector<std::thread> ended) {
  for (auto& t : ended) {
    // A task that starts another one, or ends the group, while letting go of what it holds
    // meets its own thread here.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace tv
