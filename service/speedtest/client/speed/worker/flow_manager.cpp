/*
 * Turns the time of one transfer into the size of the next: size over time gives a speed, and that
 * speed times a fixed target duration gives the new size. The target and the sample length are
 * derived once from the server's latency. All arithmetic on speeds runs in double and comes back
 * to integers through saturating helpers, so extreme speeds cannot overflow.
 */
#include "speedtest/client/speed/worker/flow_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/format.h"

namespace tv::speedtest::worker {
namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Truncates toward zero; beyond int64 (an infinite speed, a size past 2^63) it saturates.
int64_t Truncate(double v) {
  // Written as a negated comparison so that NaN also lands here; the bound is 2^63, the first
  // double too large for the cast.
  if (!(v < 9223372036854775808.0)) return kMaxInt64;
  if (v < 0) return 0;
  return static_cast<int64_t>(v);
}

Duration Millis(int64_t ms) {
  if (ms >= kMaxInt64 / 1000000) return Duration::max();
  return milliseconds(ms);
}

double Seconds(Duration d) {
  return static_cast<double>(d.count()) / 1e9;
}

}  // namespace

std::string FileTransfer::String() const {
  return Sprintf("FILE TRANSFER size: %d B, expected duration: %d ms", Size,
                 std::chrono::duration_cast<milliseconds>(Duration).count());
}

workerThroughputFlowManager newWorkerFileTransferFlowManager(Duration latency, int64_t fileSizeMin,
                                                             int64_t fileSizeMax) {
  const int64_t latencyMs =
      std::max<int64_t>(0, std::chrono::duration_cast<milliseconds>(latency).count());
  const int64_t sampleMs =
      std::clamp<int64_t>(Truncate(1.1 * static_cast<double>(latencyMs)), 50, 200);
  // Latency 10 ms gives a 50 ms sample and a 125 ms target; 300 ms gives 200 ms and 750 ms.
  const int64_t targetMs = std::max(Truncate(2.5 * static_cast<double>(sampleMs)),
                                    Truncate(2.5 * static_cast<double>(latencyMs)));
  workerThroughputFlowManager f;
  f.latency = latency;
  f.sampleDuration = milliseconds(sampleMs);
  f.transferTargetDuration = Millis(targetMs);
  f.fileSizeMin = fileSizeMin;
  f.fileSizeMax = fileSizeMax;
  return f;
}

FileTransfer workerThroughputFlowManager::NextTransferParams(
    const std::optional<FileTransfer>& previous) const {
  if (!previous) return {fileSizeMin, transferTargetDuration};
  // A transfer that took no measurable time was as fast as can be: the largest size follows.
  const double tookSeconds = Seconds(previous->Duration);
  const double speed = tookSeconds > 0 ? static_cast<double>(previous->Size) / tookSeconds
                                       : std::numeric_limits<double>::infinity();
  // After 1,000,000 B in 500 ms and with a 125 ms target, the next size is 250,000 B.
  int64_t size = Truncate(Seconds(transferTargetDuration) * speed);
  size = std::min(std::max(size, fileSizeMin), fileSizeMax);
  // Computed from the bounded size, so it differs from the target when a bound applied; an
  // infinite speed gives 0 ms.
  const double expectedMs = static_cast<double>(size) / speed * 1000;
  return {size, Millis(Truncate(expectedMs))};
}

}  // namespace tv::speedtest::worker
