#include "speedtest/client/evaluation/server_evaluation.h"

#include <vector>

#include "kit/format.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::evaluation {

std::shared_ptr<HttpServerEvaluation> defaultServerEvaluation(
    const Context& ctx, const std::string& url, int64_t pingCount, const LatencyCheck& check,
    std::optional<std::string> serverVersion) {
  auto [pings, cancel] = WithTimeout(ctx, kPingSeriesLimit);
  std::vector<int64_t> times;  // ns of the pings that succeeded
  __int128 total = 0;
  Error last;
  bool ended = false;  // the series ended before its pings did
  // The pings never overlap: each starts when the one before has ended. A ping still running when
  // the series ends is aborted through its context and not counted.
  for (int64_t i = 0; i < pingCount; ++i) {
    if ((ended = static_cast<bool>(pings.Err()))) break;
    Result<Duration> rtt = check(pings);
    if ((ended = static_cast<bool>(pings.Err()))) break;
    if (rtt.ok()) {
      times.push_back(rtt->count());
      total += rtt->count();
    } else {
      last = rtt.error();
      if (log::EVAL) log::W.Printf("Server (%s) - /ping failed: %v", url, last);
    }
  }
  if (ended && !ctx.Err())
    last = Wrap(DeadlineExceeded(),
                Sprintf("ping series ran past its limit of %s", DurationString(kPingSeriesLimit)));
  cancel();

  if (times.empty())
    return std::make_shared<HttpServerEvaluation>(
        url, std::nullopt, std::nullopt, last, static_cast<bool>(last), std::move(serverVersion));
  const auto n = static_cast<__int128>(times.size());
  const int64_t latency = static_cast<int64_t>(total / n);
  __int128 spread = 0;
  for (int64_t t : times) spread += latency > t ? latency - t : t - latency;
  const int64_t jitter = static_cast<int64_t>(spread / n);
  return std::make_shared<HttpServerEvaluation>(url, Duration(latency), Duration(jitter), Error(),
                                                static_cast<bool>(last), std::move(serverVersion));
}

}  // namespace tv::speedtest::evaluation
