// A worker drives one test server: a fixed number of connections, each running back-to-back
// transfers sized by the flow manager, every transfer watched for stalls and retried a few times,
// and every byte count passed on to the owner.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/context.h"
#include "speedtest/client/http/spserver/client.h"
#include "speedtest/client/speed/worker/flow_manager.h"

namespace tv::speedtest::worker {

// Counts and errors of a transfer, and of a whole worker: both unbuffered, closed at the end.
using spserver::Transfer;

struct DefaultSpeedtestWorkerParams {
  std::string Name;  // the test's name, such as "DOWNLOAD[HTTP]"
  std::string Uri;   // the server's URL
  int64_t Connections = 0;
  Duration Latency{0};
  int64_t FileSizeMin = 0;  // bytes, the bounds of one transfer
  int64_t FileSizeMax = 0;
};

// Starts one transfer of `FileTransfer::Size` bytes under the context; its channels close when it
// has ended, and it ends soon after the context does.
using NewFileTransferFunc = std::function<Transfer(const Context&, const FileTransfer&)>;

class SpeedtestWorker {
 public:
  virtual ~SpeedtestWorker() = default;
  // The sample length that suits this server.
  virtual Duration GetIdealSampleDuration() const = 0;
  // Returns at once. `counts` carries every count of every transfer as it comes; `errors` carries
  // at most one error, the last connection error, only when every connection has failed and the
  // context has not ended. `errors` closes first, then `counts`, once every connection and every
  // transfer it started has ended. Called once per worker.
  virtual Transfer Start(const Context& ctx) = 0;
};

// The most connections one worker opens.
inline constexpr int64_t kMaxWorkerConnections = 64;

// A worker for the parameters; parameters that cannot work (no connections or more than
// kMaxWorkerConnections, a minimum size below one byte or above the maximum) make Start report
// the reason on its error stream.
std::shared_ptr<SpeedtestWorker> NewDefaultSpeedtestWorker(DefaultSpeedtestWorkerParams params,
                                                           NewFileTransferFunc newFileTransfer);

// "speed test worker connection timed out": a transfer delivered no count for a stall interval.
const Error& ErrSpeedTestWorkerConnectionTimeout();

// The stall interval: a transfer is given up 1 to 2 intervals after its last count.
inline constexpr Duration kStallInterval = std::chrono::seconds(1);
// The wait before a failed transfer is tried again.
inline constexpr Duration kRetryWait = std::chrono::milliseconds(200);
// Failures of one transfer that are tried again; the next one ends its connection.
inline constexpr size_t kMaxRetries = 3;

}  // namespace tv::speedtest::worker
