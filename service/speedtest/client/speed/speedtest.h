// One phase of a speed test, download or upload: workers on the main server and on the
// secondary servers (fewer connections, staggered starts) feed one measurement, which is sampled
// at every tick of the sample length and handed to the consumer at the output interval, until the
// maximum duration, a steady speed (finite tests), the failure of every worker, or cancellation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/chan.h"
#include "kit/context.h"
#include "speedtest/client/evaluation/server_evaluation.h"
#include "speedtest/client/http/spserver/client.h"
#include "speedtest/client/speed/measure/measurement.h"
#include "speedtest/client/speed/worker/worker.h"

namespace tv::speedtest::speed {

using SpeedTestDirection = std::string;
inline const SpeedTestDirection kDirectionDownload = "DOWNLOAD";
inline const SpeedTestDirection kDirectionUpload = "UPLOAD";

using ServerEvaluationPtr = std::shared_ptr<const evaluation::ServerEvaluation>;

struct SpeedTestParams {
  ServerEvaluationPtr MainServer;
  std::vector<ServerEvaluationPtr> SecondaryServers;  // best first
  bool DurationInfinite = false;  // continuous: no maximum duration, no early end when steady
  Duration DurationMin{0};
  Duration DurationMax{0};
  Duration OutputInterval{0};
  bool GenRandomContent = false;
  std::optional<int64_t> TcpBufferSizeRx;  // bytes
  std::optional<int64_t> TcpBufferSizeTx;
};

class SpeedTestWorkerFactory {
 public:
  virtual ~SpeedTestWorkerFactory() = default;
  virtual std::shared_ptr<worker::SpeedtestWorker> NewWorker(
      const std::string& url, int64_t connections, Duration latency,
      const std::optional<std::string>& serverVersion, const SpeedTestParams& params) = 0;
};

// The two streams of a run, both unbuffered. `errors` carries at most one error and closes
// first; `measurements` carries the same measurement at every hand-over and closes last.
struct RunStreams {
  Chan<std::shared_ptr<measure::SpeedMeasurement>> measurements;
  Chan<Error> errors;
};

class SpeedTest {
 public:
  // Returns at once and runs the phase in a task. The consumer reads `measurements` until it is
  // closed, or stops at an error. The first hand-over (speed 0) and the last (the speed after the
  // final sample) wait for the consumer; those in between are offered at each output tick while
  // the run keeps sampling, so a slow consumer never stretches the samples or the maximum
  // duration. The streams close only once every worker and connection of the run has ended.
  // Called once per SpeedTest.
  RunStreams Do(const Context& ctx, SpeedTestParams params) const;

  std::string name;
  SpeedTestDirection Direction;
  measure::SpeedMeasurementSampleNormalization normalization{};
  std::shared_ptr<SpeedTestWorkerFactory> workerFactory;
};

// Connections of the k-th server of a run (0 is the main server): 4, then 3 and 3, then 2 each.
int64_t ConnectionsOfServer(size_t k);
// The start of the k-th secondary server's worker is delayed by k times this.
inline constexpr Duration kSecondaryStagger = std::chrono::milliseconds(200);
// The latency used for a server that has none.
inline constexpr Duration kFallbackLatency = std::chrono::milliseconds(20);
// The random buffer each factory fills at once, shared by all its transfers.
inline constexpr size_t kFactoryBufferSize = 524288;

SpeedTest NewSpeedtestHttpDownload(std::shared_ptr<spserver::HttpSpeedtestClientFactory> clients);
SpeedTest NewSpeedtestHttpUpload(std::shared_ptr<spserver::HttpSpeedtestClientFactory> clients);

// The client buffers of a run's parameters: application buffers of the TCP sizes when given,
// else 512 KiB; the TCP sizes as given (sizes beyond an int are cut to its largest value).
spserver::HttpSpeedtestClientBuffers getHttpClientBuffers(const SpeedTestParams& params);

}  // namespace tv::speedtest::speed
