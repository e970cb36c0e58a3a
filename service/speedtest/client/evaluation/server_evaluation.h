// How far one test server is: the latency, jitter and packet-loss flag of a series of /ping
// requests, and the version its /hello told.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/context.h"
#include "kit/error.h"

namespace tv::speedtest::evaluation {

class ServerEvaluation {
 public:
  virtual ~ServerEvaluation() = default;
  // The error that left the server without a latency, or none.
  virtual Error Err() const = 0;
  virtual std::optional<Duration> Jitter() const = 0;
  // The mean round-trip time of the pings that succeeded.
  virtual std::optional<Duration> Latency() const = 0;
  // A ping failed, or the series ran out of time.
  virtual bool PacketLoss() const = 0;
  virtual std::optional<std::string> ServerVersion() const = 0;
  virtual const std::string& Url() const = 0;
};

class HttpServerEvaluation : public ServerEvaluation {
 public:
  HttpServerEvaluation(std::string url, std::optional<Duration> latency,
                       std::optional<Duration> jitter, Error err, bool packetLoss,
                       std::optional<std::string> serverVersion)
      : url_(std::move(url)),
        latency_(latency),
        jitter_(jitter),
        err_(std::move(err)),
        packetLoss_(packetLoss),
        serverVersion_(std::move(serverVersion)) {}

  Error Err() const override { return err_; }
  std::optional<Duration> Jitter() const override { return jitter_; }
  std::optional<Duration> Latency() const override { return latency_; }
  bool PacketLoss() const override { return packetLoss_; }
  std::optional<std::string> ServerVersion() const override { return serverVersion_; }
  const std::string& Url() const override { return url_; }

 private:
  std::string url_;
  std::optional<Duration> latency_;
  std::optional<Duration> jitter_;
  Error err_;
  bool packetLoss_;
  std::optional<std::string> serverVersion_;
};

// One round trip to the server under the given context: its time, or why it failed.
using LatencyCheck = std::function<Result<Duration>(const Context&)>;

// The bound of one server's whole ping series.
inline constexpr Duration kPingSeriesLimit = std::chrono::seconds(5);

// Runs `pingCount` checks one after the other, within kPingSeriesLimit, and makes the server's
// result. Latency and jitter come from the pings that finished in time; a failed ping or a series
// cut by the limit sets the packet-loss flag. When the caller's context ends first the result is
// of no use (the caller drops it).
std::shared_ptr<HttpServerEvaluation> defaultServerEvaluation(
    const Context& ctx, const std::string& url, int64_t pingCount, const LatencyCheck& check,
    std::optional<std::string> serverVersion);

}  // namespace tv::speedtest::evaluation
