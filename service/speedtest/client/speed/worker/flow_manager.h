// Sizes a worker's transfers so that each lasts about a target time at the speed of the one
// before, and picks the sample length that suits the server's latency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/clock.h"

namespace tv::speedtest::worker {

struct FileTransfer {
  int64_t Size = 0;  // bytes to transfer
  // Before the transfer the time it is expected to take, after it the time it took.
  std::chrono::nanoseconds Duration{0};
  // "FILE TRANSFER size: %d B, expected duration: %d ms"
  std::string String() const;
};

class workerThroughputFlowManager {
 public:
  // The first transfer has the minimum size; each later one is sized from the speed of the one
  // before for the target duration, within the size bounds.
  FileTransfer NextTransferParams(const std::optional<FileTransfer>& previous) const;

  Duration latency{0};
  Duration transferTargetDuration{0};
  Duration sampleDuration{0};
  int64_t fileSizeMin = 0;
  int64_t fileSizeMax = 0;
};

// Sample length: 1.1 x the latency, within 50 to 200 ms. Target: 2.5 x the larger of the sample
// length and the latency. A negative latency counts as 0.
workerThroughputFlowManager newWorkerFileTransferFlowManager(Duration latency, int64_t fileSizeMin,
                                                             int64_t fileSizeMax);

}  // namespace tv::speedtest::worker
