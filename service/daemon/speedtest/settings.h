// The speed-test settings of the service, read from the environment at the start of each test
// and checked there, so that a value that cannot work refuses the test with a clear error.
#pragma once

#include <cstdint>
#include <string>

#include "kit/clock.h"
#include "kit/error.h"

namespace tv::speedtest::svc {

struct Settings {
  std::string server;              // TIVORAN_SERVER: the directory's base URL
  int64_t evaluationPings = 0;     // SPEED_EVALUATION_PINGS
  int64_t serverCount = 0;         // SPEED_SERVER_COUNT
  int64_t intervalMultiplier = 0;  // SPEED_REPORT_INTERVAL_MULTIPLIER
  int64_t intervalMinMs = 0;       // SPEED_REPORT_INTERVAL_MIN_MS
  int64_t intervalMaxMs = 0;       // SPEED_REPORT_INTERVAL_MAX_MS
  int64_t bufferSizeKiB = 0;       // SPEED_TEST_BUFFER_SIZE
  int64_t durationMinMs = 0;       // SPEED_DURATION_MIN_MILLIS
  int64_t durationMaxMs = 0;       // SPEED_DURATION_MAX_MILLIS

  // The output interval for a main server of `latencyMs`: the multiple of the latency, raised to
  // the minimum, then lowered to the maximum (the maximum wins when the bounds cross).
  Duration OutputInterval(int64_t latencyMs) const;
};

// The longest phase a setting may ask for: a day.
inline constexpr int64_t kMaxDurationMs = 86400000;

// Reads every setting (a missing integer reads 0 with a warning). An error names the first
// setting that cannot work: pings, interval bounds, buffer and durations of 0 or less, a
// negative server count, a buffer too large for a socket, a duration beyond a day.
Result<Settings> ReadSettings();

}  // namespace tv::speedtest::svc
