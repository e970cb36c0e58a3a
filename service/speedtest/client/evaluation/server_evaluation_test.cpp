#include "speedtest/client/evaluation/server_evaluation.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tv::speedtest::evaluation {
namespace {

// A scripted ping: it takes `rtt` of the fake clock, then answers `rtt` or fails.
struct Ping {
  Duration rtt;
  bool fails = false;
};

Ping Ms(int64_t ms) {
  return {milliseconds(ms)};
}
Ping Fail(int64_t ms = 1) {
  return {milliseconds(ms), true};
}

TEST(SpeedtestEvaluationTest, LatencySeries) {
  const Error pingError = NewError("ping failed");
  enum class Want { None, PingError, Deadline };
  struct Case {
    const char* name;
    std::vector<Ping> script;  // repeated when the series asks for more
    int64_t pingCount;
    std::optional<Duration> latency, jitter;
    bool packetLoss;
    Want err;
  };
  for (const Case& c : {
           Case{"10, 20, 30 ms",
                {Ms(10), Ms(20), Ms(30)},
                3,
                milliseconds(20),
                Duration(6666666),
                false,
                Want::None},
           Case{"second of three fails",
                {Ms(10), Fail(), Ms(30)},
                3,
                milliseconds(20),
                milliseconds(10),
                true,
                Want::None},
           Case{"every ping fails", {Fail()}, 3, std::nullopt, std::nullopt, true, Want::PingError},
           Case{"no pings", {Ms(10)}, 0, std::nullopt, std::nullopt, false, Want::None},
           Case{"a negative count", {Ms(10)}, -4, std::nullopt, std::nullopt, false, Want::None},
           // The 5 s limit ends the series during the eighth ping, which is not counted.
           Case{"ten pings of 700 ms",
                {Ms(700)},
                10,
                milliseconds(700),
                Duration(0),
                true,
                Want::None},
           // A ping that takes ten minutes never finishes within the limit.
           Case{"an absurd latency",
                {Ms(600000)},
                3,
                std::nullopt,
                std::nullopt,
                true,
                Want::Deadline},
           // An absurd count is bounded by the same limit: 4,999 pings of 1 ms count.
           Case{"a trillion pings",
                {Ms(1)},
                1000000000000,
                milliseconds(1),
                Duration(0),
                true,
                Want::None},
       }) {
    FakeClock clock;
    auto ctx = Context::Background(clock);
    size_t calls = 0;
    auto check = [&](const Context& pctx) -> Result<Duration> {
      const Ping& p = c.script[calls++ % c.script.size()];
      clock.Advance(p.rtt);
      if (pctx.Err()) return Wrap(pctx.Err(), "ping aborted");
      if (p.fails) return pingError;
      return p.rtt;
    };
    auto r = defaultServerEvaluation(ctx, "http://s1", c.pingCount, check, "2.0");
    EXPECT_EQ(r->Url(), "http://s1") << c.name;
    EXPECT_EQ(r->ServerVersion(), "2.0") << c.name;
    EXPECT_EQ(r->Latency(), c.latency) << c.name;
    EXPECT_EQ(r->Jitter(), c.jitter) << c.name;
    EXPECT_EQ(r->PacketLoss(), c.packetLoss) << c.name;
    switch (c.err) {
      case Want::None:
        EXPECT_FALSE(r->Err()) << c.name << ": " << r->Err().Message();
        break;
      case Want::PingError:
        EXPECT_EQ(r->Err(), pingError) << c.name;
        break;
      case Want::Deadline:
        EXPECT_TRUE(r->Err().Is(DeadlineExceeded())) << c.name << ": " << r->Err().Message();
        break;
    }
  }
}

TEST(SpeedtestEvaluationTest, CallerCancellationAbortsThePingInFlight) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int calls = 0;
  auto check = [&, cancel = cancel](const Context& pctx) -> Result<Duration> {
    if (++calls == 1) return Duration(milliseconds(1));
    // The second ping would wait for ever, but for its context: the caller cancels while it
    // is in flight.
    cancel();
    if (Error e = Sleep(pctx, std::chrono::hours(1))) return e;
    return Duration(milliseconds(1));
  };
  auto start = std::chrono::steady_clock::now();
  auto r = defaultServerEvaluation(ctx, "http://s1", 5, check, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r->Latency(), milliseconds(1));
  // Ended by the caller, not by the series limit.
  EXPECT_FALSE(r->Err());
}

}  // namespace
}  // namespace tv::speedtest::evaluation
