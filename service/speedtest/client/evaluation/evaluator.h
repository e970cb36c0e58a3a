// Evaluates a list of test servers in parallel: a short /hello greeting (the version), then each
// server's ping series, the series of neighbouring servers started 20 ms apart. Results arrive on
// a stream as their series end, those with packet loss last.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/chan.h"
#include "kit/context.h"
#include "speedtest/client/evaluation/server_evaluation.h"
#include "speedtest/client/http/spserver/client.h"

namespace tv::speedtest::evaluation {

using EvaluationStream = Chan<std::shared_ptr<const ServerEvaluation>>;

// How long the pings of every server wait for the greetings.
inline constexpr Duration kGreetingWait = std::chrono::milliseconds(500);
// The pings of neighbouring servers start this far apart.
inline constexpr Duration kPingStagger = std::chrono::milliseconds(20);
// The most servers one pass evaluates; each costs two tasks and holds every result back by the
// stagger, so a longer list is cut here and the rest are answered with ErrServerNotEvaluated.
inline constexpr size_t kMaxEvaluatedServers = 100;

// The error of a server that was left out because the list was longer than kMaxEvaluatedServers.
const Error& ErrServerNotEvaluated();

class HttpServerEvaluator {
 public:
  // Returns at once; the stream carries one result per listed URL and is then closed. When `ctx`
  // ends first, the servers not done by then have no result, and the stream is still closed. The
  // caller reads the stream until it is closed. Called once per evaluator.
  EvaluationStream Evaluate(const Context& ctx, std::vector<std::string> urls);

  std::shared_ptr<spserver::Client> client;  // carries the token and the user agent
  int64_t pingCount = 0;
};

// An evaluator whose client gives each request 2 s and, when `localAddr` is an IP address with a
// mask, binds its connections to that IP.
std::shared_ptr<HttpServerEvaluator> NewHttpServerEvaluator(
    const std::string& token, const std::string& userAgent, int64_t pingCount,
    const std::optional<std::string>& localAddr);

}  // namespace tv::speedtest::evaluation
