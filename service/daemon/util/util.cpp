/*
 * Answers small questions for the rest of the service: whether a time has passed, whether the
 * desktop application runs, and how to shorten a series or work with IPv4 text. The running check
 * goes from a cached checker to a probe that starts a command; the checker's mutex guards the
 * cached answer and its time. The mask and next-address functions rest on one parser, which yields
 * the bytes in network order.
 */
#include "util.h"

#include <arpa/inet.h>

#include <cstring>

#include "env.h"
#include "io/command.h"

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
    // GetEnvInt gives 0 for an unset variable; the cached answer then serves only a call whose
    // clock has not moved past the last check.
    if (now - last_check_ <= std::chrono::seconds(interval)) return last_state_;
  }
  // The probe runs outside the lock: two stale callers may both probe, the later answer stays.
  bool running = probe_->Running();
  std::lock_guard l(mu_);
  last_state_ = running;
  // The clock is read again, so the interval counts from the answer and not from the start of a
  // probe that may take ten seconds.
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
  // 149 values for 50 points give a step of 2 and 75 results, the last run holding a single value.
  size_t step = std::max<size_t>(1, series.size() / size_t(new_len));
  std::vector<int64_t> out;
  out.reserve(series.size() / step + 1);
  for (size_t i = 0; i < series.size(); i += step) {
    size_t end = std::min(series.size(), i + step);
    int64_t sum = 0;
    for (size_t k = i; k < end; ++k) sum += series[k];
    // Dividing by the run's real length keeps a short last run a true average.
    out.push_back(sum / int64_t(end - i));
  }
  return out;
}

bool ParseIPv4(const std::string& text, uint8_t out[4]) {
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    std::memcpy(out, &a4, 4);
    return true;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
    // A mapped address carries the IPv4 bytes in the last four of its sixteen.
    std::memcpy(out, a6.s6_addr + 12, 4);
    return true;
  }
  return false;
}

std::string IPv4Text(const uint8_t a[4]) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

std::optional<std::string> NextIPv4(const std::string& text) {
  uint8_t a[4];
  if (!ParseIPv4(text, a)) return std::nullopt;
  a[3] = static_cast<uint8_t>(a[3] + 1);
  return IPv4Text(a);
}

int SubnetMaskToCidr(const std::string& mask) {
  uint8_t b[4];
  if (!ParseIPv4(mask, b)) return 0;
  uint32_t m = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  // __builtin_ctz has no defined result for 0.
  if (m == 0) return 0;
  return 32 - __builtin_ctz(m);
}

}  // namespace tv::util
