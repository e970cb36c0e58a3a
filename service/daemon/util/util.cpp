#include "util.h"

#include "command.h"
#include "env.h"

namespace tv::util {

bool IsExpired(int64_t expired_ms, Duration additional, const Clock& clock) {
  TimePoint at = TimePoint(std::chrono::milliseconds(expired_ms)) +
                 std::chrono::duration_cast<TimePoint::duration>(additional);
  return clock.Now() > at;
}

bool PowerShellAppProbe::Running() {
  auto r = StartCommand(seconds(10),
                        {"powershell", "-Command", "Get-Process", "-Name", "'tivoran-desktop'"});
  // A check that hangs says nothing about the application: it counts as running, so a slow
  // system does not stop a session.
  if (r.error.Is(ErrCommandTimedOut())) return true;
  return !r.error && r.err.empty();
}

AppRunningChecker::AppRunningChecker(std::shared_ptr<AppProbe> probe, Clock& clock)
    : probe_(std::move(probe)), clock_(clock), started_(clock.Now()), last_check_(started_) {}

bool AppRunningChecker::Check() {
  int64_t interval = GetEnvInt("APP_RUNNING_CHECK_SECONDS");
  TimePoint now = clock_.Now();
  {
    std::lock_guard l(mu_);
    if (now - last_check_ <= std::chrono::seconds(interval)) return last_state_;
  }
  // The probe runs outside the lock: two stale callers may both probe, the later answer stays.
  bool running = probe_->Running();
  std::lock_guard l(mu_);
  last_state_ = running;
  last_check_ = clock_.Now();
  return last_state_;
}

AppRunningChecker& DefaultAppRunningChecker() {
  static AppRunningChecker checker;
  return checker;
}

namespace {
// Made while the program initialises, so its cached "running" counts from the service's start,
// not from the first question.
[[maybe_unused]] AppRunningChecker& kMadeAtStart = DefaultAppRunningChecker();
}  // namespace

bool AppRunningCheck() {
  return DefaultAppRunningChecker().Check();
}

std::vector<int64_t> AggregateSeriesToPointNum(const std::vector<int64_t>& series,
                                               int64_t new_len) {
  if (new_len <= 0 || int64_t(series.size()) < new_len) return series;
  size_t step = std::max<size_t>(1, series.size() / size_t(new_len));
  std::vector<int64_t> out;
  out.reserve(series.size() / step + 1);
  for (size_t i = 0; i < series.size(); i += step) {
    size_t end = std::min(series.size(), i + step);
    int64_t sum = 0;
    for (size_t k = i; k < end; ++k) sum += series[k];
    out.push_back(sum / int64_t(end - i));
  }
  return out;
}

}  // namespace tv::util
