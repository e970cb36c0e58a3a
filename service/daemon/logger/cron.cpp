/*
 * Parses six-field cron expressions, seconds first, and runs jobs at the times they name. Parsing
 * turns each field into a 64-bit mask, and Next walks local time forward until every mask matches.
 * The scheduler's loop sleeps until the earliest next time among its jobs, starts those due then,
 * and repeats until Stop closes its channel. A mutex guards the job list and the running state.
 * Jobs should be added before Start, since the loop picks its wake-up time from the jobs present
 * when it goes to sleep.
 */
#include "cron.h"

#include <charconv>
#include <ctime>
#include <string>

#include "kit/format.h"
#include "kit/strings.h"

namespace tv::logger {
namespace {

// The whole text must be a number, so 5x fails, as do empty text and values too large for int.
Result<int> Number(std::string_view s, int lo, int hi) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    return Errorf("failed to parse int from %s", std::string(s));
  if (v < lo || v > hi) return Errorf("value %d out of range [%d, %d]", v, lo, hi);
  return v;
}

// One field into a bit mask of the values it names.
Result<uint64_t> ParseField(std::string_view field, int lo, int hi) {
  uint64_t bits = 0;
  for (std::string_view part : Split(field, ',')) {
    int step = 1;
    bool has_step = false;
    if (size_t slash = part.find('/'); slash != std::string_view::npos) {
      // A step runs from 1 to the size of the range. Zero must be refused, because the loop that
      // sets the bits would never end.
      auto s = Number(part.substr(slash + 1), 1, hi - lo + 1);
      if (!s) return s.error();
      step = *s;
      has_step = true;
      part = part.substr(0, slash);
    }
    int from = lo, to = hi;
    if (part == "*" || part == "?") {
    } else if (size_t dash = part.find('-'); dash != std::string_view::npos) {
      auto a = Number(part.substr(0, dash), lo, hi);
      auto b = Number(part.substr(dash + 1), lo, hi);
      if (!a) return a.error();
      if (!b) return b.error();
      if (*a > *b) return Errorf("beginning of range (%d) beyond end of range (%d)", *a, *b);
      from = *a;
      to = *b;
    } else {
      auto n = Number(part, lo, hi);
      if (!n) return n.error();
      from = *n;
      // "N/S" runs from N to the end of the range.
      to = has_step ? hi : *n;
    }
    // 10-30/10 sets bits 10, 20 and 30. The largest value of any field is 59, so 64 bits are
    // enough.
    for (int v = from; v <= to; v += step) bits |= uint64_t(1) << v;
  }
  return bits;
}

bool Has(uint64_t bits, int v) {
  return (bits >> v) & 1;
}

}  // namespace

Result<CronSchedule> CronSchedule::Parse(std::string_view expr) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < expr.size()) {
    while (i < expr.size() && (expr[i] == ' ' || expr[i] == '\t')) ++i;
    size_t j = i;
    while (j < expr.size() && expr[j] != ' ' && expr[j] != '\t') ++j;
    if (j > i) fields.push_back(expr.substr(i, j - i));
    i = j;
  }
  // Names such as @daily and the five-field form without seconds are refused here.
  if (fields.size() != 6)
    return Errorf("expected exactly 6 fields, found %d: %s", int(fields.size()), std::string(expr));
  CronSchedule s;
  struct {
    uint64_t* bits;
    int lo, hi;
  } spec[] = {{&s.sec_, 0, 59}, {&s.min_, 0, 59},   {&s.hour_, 0, 23},
              {&s.dom_, 1, 31}, {&s.month_, 1, 12}, {&s.dow_, 0, 6}};
  for (size_t k = 0; k < 6; ++k) {
    auto bits = ParseField(fields[k], spec[k].lo, spec[k].hi);
    if (!bits) return bits.error();
    *spec[k].bits = *bits;
  }
  s.dom_any_ = fields[3] == "*" || fields[3] == "?";
  s.dow_any_ = fields[5] == "*" || fields[5] == "?";
  return s;
}

std::optional<TimePoint> CronSchedule::Next(TimePoint t) const {
  // Starts one second later, so the result is after t and a schedule does not return the very
  // moment it was asked about.
  time_t secs = std::chrono::system_clock::to_time_t(t) + 1;
  struct tm tm {};
  localtime_r(&secs, &tm);
  // Bounds the search for dates that never come, such as 30 February, which end in nullopt.
  int limit_year = tm.tm_year + 5;
  auto normalise = [&] {
    // With -1 mktime works out daylight saving time itself. It also carries overflowing fields, so
    // day 32 of January becomes 1 February, and localtime_r then refreshes the weekday.
    tm.tm_isdst = -1;
    time_t n = mktime(&tm);
    localtime_r(&n, &tm);
  };
  while (tm.tm_year <= limit_year) {
    if (!Has(month_, tm.tm_mon + 1)) {
      // Smaller fields go back to their lowest value so no earlier match in the new month is
      // missed. The search then restarts at the month, since any carry may have changed it.
      tm.tm_mon += 1, tm.tm_mday = 1, tm.tm_hour = 0, tm.tm_min = 0, tm.tm_sec = 0;
      normalise();
      continue;
    }
    bool dom = Has(dom_, tm.tm_mday), dow = Has(dow_, tm.tm_wday);
    // Both days restricted: either matches; one restricted: that one decides.
    bool day = (dom_any_ || dow_any_) ? (dom && dow) : (dom || dow);
    if (!day) {
      tm.tm_mday += 1, tm.tm_hour = 0, tm.tm_min = 0, tm.tm_sec = 0;
      normalise();
      continue;
    }
    if (!Has(hour_, tm.tm_hour)) {
      tm.tm_hour += 1, tm.tm_min = 0, tm.tm_sec = 0;
      normalise();
      continue;
    }
    if (!Has(min_, tm.tm_min)) {
      tm.tm_min += 1, tm.tm_sec = 0;
      normalise();
      continue;
    }
    if (!Has(sec_, tm.tm_sec)) {
      tm.tm_sec += 1;
      normalise();
      continue;
    }
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&tm));
  }
  return std::nullopt;
}

// A spec that does not parse returns its error and adds no job.
tv::Error CronScheduler::AddJob(std::string_view spec, std::function<void()> job) {
  auto s = CronSchedule::Parse(spec);
  if (!s) return s.error();
  std::lock_guard l(mu_);
  jobs_.push_back({*s, std::move(job)});
  return {};
}

void CronScheduler::Start() {
  std::lock_guard l(mu_);
  if (running_) return;
  running_ = true;
  // Each start needs a new channel, because Stop leaves the old one closed.
  stop_ = Chan<Unit>(0);
  Chan<Unit> stop = stop_;
  loop_.Go([this, stop] { Loop(stop); });
}

void CronScheduler::Stop() {
  {
    std::lock_guard l(mu_);
    if (!running_) return;
    running_ = false;
    stop_.Close();
  }
  // Waits with the mutex released, because the loop takes it and could not finish otherwise. The
  // loop ends first, so no new job can start while the running ones are awaited.
  loop_.Wait();
  jobs_running_.Wait();
}

bool CronScheduler::Running() {
  std::lock_guard l(mu_);
  return running_;
}

void CronScheduler::Loop(Chan<Unit> stop) {
  for (;;) {
    TimePoint now = clock_.Now();
    std::optional<TimePoint> next;
    {
      std::lock_guard l(mu_);
      for (auto& j : jobs_)
        if (auto n = j.schedule.Next(now); n && (!next || *n < *next)) next = n;
    }
    // Without a next time only the stop channel may end the wait, as the code after it reads next
    // unchecked.
    Chan<TimePoint> wake = next ? After(*next - now, clock_) : Chan<TimePoint>();
    std::optional<TimePoint> fired;
    std::optional<Unit> stopped;
    if (Select(OnRecv(wake, fired), OnRecv(stop, stopped)) == 1) return;
    TimePoint at = *next;
    std::lock_guard l(mu_);
    // Works from the same now as the first pass, so the jobs tied for the earliest time are found
    // again and start together.
    for (auto& j : jobs_)
      if (auto n = j.schedule.Next(now); n && *n == at) jobs_running_.Go(j.fn);
  }
}

}  // namespace tv::logger
