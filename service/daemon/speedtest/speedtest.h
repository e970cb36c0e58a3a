// The service's speed tests: the classic internet test (directory token, public address, the
// closest servers ranked by latency, a download and an upload phase, the result report), the
// continuous LAN throughput test against the gateway's throughput server (or the nearest internet
// server), and the direct test, which measures nothing here. Tests deliver their initial
// information and speeds on channels that the API relays as WebSocket frames.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/util/speedtest_messages.h"
#include "kit/chan.h"
#include "kit/context.h"
#include "speedtest/client/http/spdir/client.h"
#include "speedtest/client/speed/speedtest.h"

namespace tv::speedtest::svc {

using speed::ServerEvaluationPtr;
using InitChan = Chan<util::SpeedTestInitialInfo>;
using SpeedChan = Chan<int64_t>;

// One classic test client for the service's life. Its fields are shared between a test that is
// ending and the next one, so they are kept under one lock.
class SpeedTestClassic {
 public:
  // `version` and `environment` are the service's build values.
  SpeedTestClassic(std::string version, std::string environment);

  // Runs a classic test. `init` gets one value and is closed, or is closed empty when the test
  // fails before its servers are known; `down` and `up` get a phase's speeds (0 first, one per
  // output interval, the final speed) and are closed when it ends. Every channel is closed on
  // every way out, in the order init, down, up. Returns "error initializing directory client",
  // "error getting ip stats", "error getting closest servers", "no suitable speedtest servers
  // found", the settings' error, or none.
  Error Run(const Context& ctx, InitChan init, SpeedChan down, SpeedChan up);

  // Reports the last classic test's result to the directory. Never in the "development" build.
  Result<spdir::api::SpeedtestReportResponse> ReportResult(const Context& ctx);

  // The last values of the last classic test's phases, recorded by the relay.
  void SetDownloadSpeed(int64_t speed);
  void SetUploadSpeed(int64_t speed);

  const std::string& Useragent() const { return useragent_; }

 private:
  const std::string appVersion_;
  const std::string environment_;
  const std::string useragent_;
  std::mutex mu_;
  std::optional<int64_t> downloadSpeed_;
  std::optional<int64_t> uploadSpeed_;
  std::vector<ServerEvaluationPtr> serverEvaluation_;
  std::shared_ptr<spdir::Client> client_;
};

// The address of the gateway that the LAN throughput test measures against (empty: none known).
using GatewayLookup = std::function<std::string()>;

// The gateway of the default interface, else of the connected Wi-Fi interface, else of the first
// interface with a Wi-Fi channel (empty when none has one), from the interface store's readers.
std::string InterfaceGateway();

// The continuous throughput test: speeds on `down` (0 first, then one per output interval) until
// the context ends or the test fails; `down` is closed on every way out.
void RunThroughput(const Context& ctx, SpeedChan down, const GatewayLookup& gateway);

// The direct test has no measuring step here: it sends nothing and closes nothing.
void RunDirect(const Context& ctx, InitChan init, SpeedChan localDown, SpeedChan localUp,
               SpeedChan down, SpeedChan up);

// The port and path of a gateway's throughput server.
std::string GatewayThroughputUrl(const std::string& gateway);

}  // namespace tv::speedtest::svc
