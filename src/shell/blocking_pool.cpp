#include "shell/blocking_pool.h"

#include <thread>

namespace tivoran::shell {

BlockingPool::BlockingPool(size_t maxThreads, std::chrono::milliseconds idleTimeout)
    : maxThreads_(maxThreads < 1 ? 1 : maxThreads), idleTimeout_(idleTimeout) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::spawn(Task task) {
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    task(false);
    return;
  }
  queue_.push_back(std::move(task));
  // Each idle thread takes one queued task; a new thread is made for the rest, up to the cap.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
  } else if (live_ < maxThreads_) {
    ++live_;
    std::thread([this] { work(); }).detach();
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty() && !stopping_) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task(true);
      } catch (...) {
        // A task answers its own failures; one that throws anyway must not end the thread.
      }
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idleTimeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;
  }
  if (--live_ == 0) gone_.notify_all();
}

void BlockingPool::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      stopping_ = true;
      dropped.swap(queue_);
    }
  }
  wake_.notify_all();
  stopped_.notify_all();
  for (Task& task : dropped) task(false);
  std::unique_lock lock(mu_);
  gone_.wait(lock, [this] { return live_ == 0; });
}

bool BlockingPool::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

size_t BlockingPool::threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace tivoran::shell
