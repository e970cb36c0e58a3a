// Six-field cron schedules (seconds, minutes, hours, day of month, month, day of week) in local
// time, and a scheduler that runs jobs on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kit/chan.h"
#include "kit/clock.h"
#include "kit/error.h"
#include "kit/waitgroup.h"

namespace tv::logger {

class CronSchedule {
 public:
  // Fields take "*", "N", "A-B", "*/S", "A-B/S", "N/S" and comma lists of these.
  static Result<CronSchedule> Parse(std::string_view expr);
  // The first time strictly after `t` that matches, in local time; nullopt when none falls
  // within the next five years (for example the 31st of February).
  std::optional<TimePoint> Next(TimePoint t) const;

 private:
  uint64_t sec_ = 0, min_ = 0, hour_ = 0, dom_ = 0, month_ = 0, dow_ = 0;
  bool dom_any_ = false, dow_any_ = false;
};

// Runs each job in a task of its own at every time its schedule names.
class CronScheduler {
 public:
  explicit CronScheduler(Clock& clock = SystemClock()) : clock_(clock) {}
  ~CronScheduler() { Stop(); }
  tv::Error AddJob(std::string_view spec, std::function<void()> job);
  void Start();
  // Stops scheduling and waits for the loop and for jobs already running. Stopping twice, or a
  // scheduler never started, does nothing.
  void Stop();
  bool Running();

 private:
  void Loop(Chan<Unit> stop);
  struct Job {
    CronSchedule schedule;
    std::function<void()> fn;
  };
  Clock& clock_;
  std::mutex mu_;
  std::vector<Job> jobs_;
  bool running_ = false;
  Chan<Unit> stop_;
  WaitGroup loop_;
  WaitGroup jobs_running_;
};

}  // namespace tv::logger
