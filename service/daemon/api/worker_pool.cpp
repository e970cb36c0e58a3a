#include "daemon/api/worker_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TV_CPU_RELAX() _mm_pause()
#else
#define TV_CPU_RELAX() std::this_thread::yield()
#endif

namespace tv::api {

WorkerPool::WorkerPool(size_t core, size_t max) : max_(max < core ? core : max) {
  std::lock_guard l(mu_);
  for (size_t i = 0; i < (core == 0 ? 1 : core); ++i) Spawn();
  watcher_ = std::thread([this] { Watch(); });
}

WorkerPool::~WorkerPool() {
  Join();
}

void WorkerPool::Spawn() {
  threads_.emplace_back([this] { Run(); });
}

void WorkerPool::Post(std::function<void()> job) {
  std::lock_guard l(mu_);
  if (stopping_) return;
  queue_.emplace_back(Clock::now(), std::move(job));
  pending_.store(queue_.size(), std::memory_order_release);
  if (idle_ == 0 && watcher_asleep_) {
    watcher_asleep_ = false;
    watch_cv_.notify_one();
  }
  if (idle_ > 0) cv_.notify_one();
}

void WorkerPool::Run() {
  std::unique_lock l(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      l.unlock();
      const auto until = Clock::now() + kSpin;
      while (pending_.load(std::memory_order_acquire) == 0 && Clock::now() < until) TV_CPU_RELAX();
      l.lock();
    }
    ++idle_;
    cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    auto job = std::move(queue_.front().second);
    queue_.pop_front();
    pending_.store(queue_.size(), std::memory_order_release);
    if (!queue_.empty() && idle_ == 0 && watcher_asleep_) {  // work left and nobody free
      watcher_asleep_ = false;
      watch_cv_.notify_one();
    }
    l.unlock();
    job();
    job = nullptr;  // what the job holds goes before the next wait
    l.lock();
  }
}

// Grows the pool when the oldest queued job has waited past the grace time.
void WorkerPool::Watch() {
  std::unique_lock l(mu_);
  while (!stopping_) {
    if (queue_.empty() || threads_.size() >= max_) {
      watcher_asleep_ = true;
      watch_cv_.wait(l);
      continue;
    }
    auto due = queue_.front().first + kGrace;
    if (Clock::now() >= due) {
      Spawn();
      cv_.notify_one();
      due = Clock::now() + kGrace;  // give the new thread its turn
    }
    watch_cv_.wait_until(l, due);
  }
}

void WorkerPool::Join() {
  std::vector<std::thread> threads;
  std::thread watcher;
  {
    std::lock_guard l(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    watcher_asleep_ = false;
    // The watcher may still add a thread until it sees `stopping_`: it is joined first.
    watcher.swap(watcher_);
  }
  watch_cv_.notify_all();
  if (watcher.joinable()) watcher.join();
  {
    std::lock_guard l(mu_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

size_t WorkerPool::threads() const {
  std::lock_guard l(mu_);
  return threads_.size();
}

}  // namespace tv::api
