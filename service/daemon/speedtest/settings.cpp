/*
 * Turns environment variables into a checked Settings value and derives a test's output interval
 * from it. ReadSettings runs the integers through one table of limits and stops at the first that
 * is out of range.
 */
#include "daemon/speedtest/settings.h"

#include <climits>

#include "daemon/util/env.h"
#include "kit/format.h"

namespace tv::speedtest::svc {

Duration Settings::OutputInterval(int64_t latencyMs) const {
  int64_t ms = 0;
  // A product that overflows int64_t becomes INT64_MAX, so the maximum below caps it and no
  // wrapped value gets through.
  if (__builtin_mul_overflow(intervalMultiplier, latencyMs, &ms)) ms = INT64_MAX;
  if (ms < intervalMinMs) ms = intervalMinMs;
  if (ms > intervalMaxMs) ms = intervalMaxMs;
  return milliseconds(ms);
}

Result<Settings> ReadSettings() {
  Settings s;
  s.server = util::GetEnvString("TIVORAN_SERVER");
  struct Bound {
    const char* name;
    int64_t* value;
    int64_t min, max;
  };
  // An upper limit of INT64_MAX means no limit and picks the shorter message below. The buffer
  // stops at 2097151 KiB, which is 2147482624 bytes and still fits an int.
  const Bound bounds[] = {
      {"SPEED_EVALUATION_PINGS", &s.evaluationPings, 1, INT64_MAX},
      {"SPEED_SERVER_COUNT", &s.serverCount, 0, INT64_MAX},
      {"SPEED_REPORT_INTERVAL_MULTIPLIER", &s.intervalMultiplier, INT64_MIN, INT64_MAX},
      {"SPEED_REPORT_INTERVAL_MIN_MS", &s.intervalMinMs, 1, kMaxDurationMs},
      {"SPEED_REPORT_INTERVAL_MAX_MS", &s.intervalMaxMs, 1, kMaxDurationMs},
      // Receive buffers are set on sockets, whose sizes are ints of bytes.
      {"SPEED_TEST_BUFFER_SIZE", &s.bufferSizeKiB, 1, INT_MAX / 1024},
      {"SPEED_DURATION_MIN_MILLIS", &s.durationMinMs, 1, kMaxDurationMs},
      {"SPEED_DURATION_MAX_MILLIS", &s.durationMaxMs, 1, kMaxDurationMs},
  };
  for (const Bound& b : bounds) {
    *b.value = util::GetEnvInt(b.name);
    if (*b.value < b.min || *b.value > b.max) {
      if (b.max == INT64_MAX)
        return Errorf("%s is %d; it must be %d or more", b.name, *b.value, b.min);
      return Errorf("%s is %d; it must be %d to %d", b.name, *b.value, b.min, b.max);
    }
  }
  return s;
}

}  // namespace tv::speedtest::svc
