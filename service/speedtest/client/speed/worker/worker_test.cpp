/*
 * Checks the flow manager's sizing arithmetic directly, then drives whole workers whose transfers
 * are scripted tasks instead of network traffic. Each worker test puts one fake clock behind both
 * the context and the transfer script, lets a reader collect the worker's two streams, and judges
 * the result by the recorded call sizes, start times, counts and errors. Fake time moves only when
 * a test advances it, so a stall or retry wait cannot run out by itself. Tests whose script never
 * runs dry cancel the context to end the worker; the others wait for it to end through failure or
 * rejected parameters.
 */
#include "speedtest/client/speed/worker/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kit/waitgroup.h"
#include "lab/speedtest/test_probes.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/client/speed/worker/stream_reader_for_test.h"

namespace tv::speedtest::worker {
namespace {

using lab::Eventually;

// The expected values fit a sample of 1.1 times the latency held within 50 to 200 ms, and a target
// of 2.5 times the larger of sample and latency. For 100 ms that gives 110 and 275; for 300 ms the
// sample stops at 200 while the target still grows to 750.
TEST(SpeedtestFlowManagerTest, SampleLengthAndTargetFromLatency) {
  struct Case {
    Duration latency;
    int64_t sampleMs, targetMs;
  };
  for (const Case& c : {
           Case{milliseconds(20), 50, 125},
           Case{milliseconds(100), 110, 275},
           Case{milliseconds(182), 200, 500},
           Case{milliseconds(300), 200, 750},
           Case{Duration(1999999), 50, 125},  // whole milliseconds: 1 ms
           Case{-milliseconds(40), 50, 125},
       }) {
    auto f = newWorkerFileTransferFlowManager(c.latency, 1, 2);
    EXPECT_EQ(f.sampleDuration, milliseconds(c.sampleMs)) << c.latency.count();
    EXPECT_EQ(f.transferTargetDuration, milliseconds(c.targetMs)) << c.latency.count();
  }
  // A latency of centuries neither overflows nor leaves the sample length's bounds.
  auto far = newWorkerFileTransferFlowManager(Duration::max(), 1, 2);
  EXPECT_EQ(far.sampleDuration, milliseconds(200));
  // Two and a half times the longest duration cannot be represented, so the target has to saturate
  // instead of wrapping to a negative value.
  EXPECT_EQ(far.transferTargetDuration, Duration::max());
}

// The next size is the previous speed times the target duration, then held within the bounds, and
// the expected duration is recomputed for the size finally chosen. In the upload case 1024 bytes
// in 10 ms, stretched to the 275 ms target, give 28160. In the maximum case 400 MiB in 100 ms
// would give 1100 MiB; cut to 500 MiB, that takes 125 ms.
TEST(SpeedtestFlowManagerTest, NextTransferFollowsTheSpeedWithinTheBounds) {
  const int64_t MiB = 1 << 20;
  struct Case {
    const char* name;
    Duration latency;
    int64_t min, max;
    // Empty for a connection's first transfer: with no speed known, the minimum size and the plain
    // target duration are expected.
    std::optional<FileTransfer> previous;
    FileTransfer want;
  };
  for (const Case& c : {
           Case{"first download",
                milliseconds(100),
                100 * MiB,
                500 * MiB,
                std::nullopt,
                {100 * MiB, milliseconds(275)}},
           Case{"download raised to its minimum",
                milliseconds(100),
                100 * MiB,
                500 * MiB,
                FileTransfer{100 * MiB, std::chrono::seconds(2)},
                {100 * MiB, milliseconds(2000)}},
           Case{"upload",
                milliseconds(100),
                1024,
                500 * MiB,
                FileTransfer{1024, milliseconds(10)},
                {28160, milliseconds(275)}},
           Case{"lowered to the maximum",
                milliseconds(100),
                1024,
                500 * MiB,
                FileTransfer{400 * MiB, milliseconds(100)},
                {500 * MiB, milliseconds(125)}},
           // A transfer that took no time was as fast as can be.
           Case{"no time taken",
                milliseconds(20),
                1024,
                4096,
                FileTransfer{1024, Duration(0)},
                {4096, Duration(0)}},
           Case{"negative time taken",
                milliseconds(20),
                1024,
                4096,
                FileTransfer{1024, -milliseconds(3)},
                {4096, Duration(0)}},
           // Sizes past 2^63 bytes saturate before the bounds apply.
           Case{"a size that would overflow",
                milliseconds(300),
                1,
                INT64_MAX,
                FileTransfer{INT64_MAX, Duration(1)},
                {INT64_MAX, Duration(0)}},
           // Nothing moved: the minimum, expected to take for ever.
           Case{"nothing moved",
                milliseconds(20),
                1024,
                4096,
                FileTransfer{0, milliseconds(5)},
                {1024, Duration::max()}},
       }) {
    auto f = newWorkerFileTransferFlowManager(c.latency, c.min, c.max);
    FileTransfer got = f.NextTransferParams(c.previous);
    EXPECT_EQ(got.Size, c.want.Size) << c.name;
    EXPECT_EQ(got.Duration, c.want.Duration) << c.name;
  }
  EXPECT_EQ((FileTransfer{104857600, milliseconds(2000)}).String(),
            "FILE TRANSFER size: 104857600 B, expected duration: 2000 ms");
}

// What one attempt of a scripted transfer does: hand over its counts, then end.
struct Attempt {
  std::vector<int64_t> counts;
  // The default is Finish, so an Attempt built without arguments sends nothing and ends without an
  // error. The error below is used by Fail alone.
  enum End { Finish, Fail, Stall } end = Finish;  // Stall: silent until cancelled
  Error err;
};

// Transfers that follow a script, each in a task of its own that honours its context.
class ScriptedTransfers {
 public:
  // The clock is kept by reference and must outlive this object. It has to be the clock of the
  // worker's context too, or the recorded start times could not be compared with the worker's
  // waits.
  ScriptedTransfers(Clock& clock, std::function<Attempt(int call)> script)
      : clock_(clock), script_(std::move(script)) {}

  // The returned function and the tasks it starts hold a pointer to this object, so it must
  // outlive the worker's transfers.
  NewFileTransferFunc Func() {
    return [this](const Context& ctx, const FileTransfer& ft) {
      Attempt a;
      {
        // The script runs under this lock, so call numbers are handed out one at a time, starting
        // from 0, even when several connections start together. A script must therefore not call
        // back into Calls, Sizes or Starts, which take the same lock.
        std::lock_guard l(mu_);
        sizes_.push_back(ft.Size);
        starts_.push_back(clock_.Now());
        a = script_(static_cast<int>(sizes_.size()) - 1);
      }
      Transfer t{Chan<int64_t>(0), Chan<Error>(0)};
      // Raised before the task is launched, so a transfer already counts as running when the
      // worker receives its channels.
      running_.fetch_add(1);
      Go([this, ctx, t, a] {
        bool cut = false;
        // The channels are unbuffered, so each send waits until the worker takes the count or the
        // context ends. A send that reports an error means the context ended, and the scripted
        // ending is then skipped.
        for (int64_t c : a.counts)
          if ((cut = static_cast<bool>(t.counts.Send(ctx, c)))) break;
        if (!cut && a.end == Attempt::Fail) (void)t.errors.Send(ctx, a.err);
        // Nothing but the end of its context releases a stalled transfer, so a worker that gave up
        // on it without cancelling it would leave the task behind.
        if (!cut && a.end == Attempt::Stall) {
          std::optional<Unit> done;
          Select(OnRecv(ctx.Done(), done));
        }
        // Closing both channels on every path, cut or not, is what tells the worker that the
        // transfer has ended.
        t.errors.Close();
        t.counts.Close();
        running_.fetch_sub(1);
      });
      return t;
    };
  }

  int Calls() {
    std::lock_guard l(mu_);
    return static_cast<int>(sizes_.size());
  }
  // Returns a copy made under the lock, since other connections may still be adding entries.
  std::vector<int64_t> Sizes() {
    std::lock_guard l(mu_);
    return sizes_;
  }
  std::vector<TimePoint> Starts() {
    std::lock_guard l(mu_);
    return starts_;
  }
  int Running() const { return running_.load(); }

 private:
  Clock& clock_;
  std::function<Attempt(int)> script_;
  std::mutex mu_;
  std::vector<int64_t> sizes_;
  std::vector<TimePoint> starts_;
  std::atomic<int> running_{0};
};

// Moves the fake clock in small steps, letting the tasks run between them, until `done` holds.
bool AdvanceUntil(FakeClock& clock, const std::function<bool()>& done,
                  Duration step = milliseconds(50), Duration limit = std::chrono::seconds(30)) {
  // The limit counts fake time. With the defaults the clock moves at most 601 steps of 50 ms, just
  // over 30 s.
  for (Duration moved{0}; moved <= limit; moved += step) {
    // Gives the tasks about 5 ms of real time per step to react to the last advance. Larger gaps
    // between steps and reactions would show up as late start times in the tests' upper bounds.
    for (int i = 0; i < 20 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    // Checked before advancing, so the clock stays at the step where the condition was first seen
    // to hold.
    if (done()) return true;
    clock.Advance(step);
  }
  return done();
}

// The latency of 20 ms leads to the shortest sample length, 50 ms. The scripted transfers are not
// given the URL.
DefaultSpeedtestWorkerParams Params(int64_t connections, int64_t min = 1000,
                                    int64_t max = 1000000) {
  return {"DOWNLOAD[TEST]", "http://server", connections, milliseconds(20), min, max};
}

TEST(SpeedtestWorkerTest, StalledTransferIsRetriedWithTheSameSize) {
  FakeClock clock;
  ScriptedTransfers transfers(clock, [](int call) {
    if (call == 0) return Attempt{{100}, Attempt::Stall, {}};
    if (call == 1) return Attempt{{1000}, Attempt::Finish, {}};
    // From the third call on transfers stay silent, which holds the number of calls at three while
    // the test looks at them.
    return Attempt{{}, Attempt::Stall, {}};
  });
  auto w = NewDefaultSpeedtestWorker(Params(1), transfers.Func());
  EXPECT_EQ(w->GetIdealSampleDuration(), milliseconds(50));
  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  StreamReader reader(w->Start(ctx));
  ASSERT_TRUE(Eventually([&] { return reader.Counts().size() == 1; }));
  // The clock has not moved since the start, so this is the exact fake time of the count.
  const TimePoint lastCount = clock.Now();
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return transfers.Calls() == 3; }));
  auto starts = transfers.Starts();
  // Given up 1 to 2 stall intervals after its last count, then tried again 200 ms later.
  EXPECT_GE(starts[1] - lastCount, kStallInterval + kRetryWait);
  EXPECT_LE(starts[1] - lastCount, 2 * kStallInterval + kRetryWait + milliseconds(150));
  // The retry has the same size; the next transfer follows the retried one's speed.
  EXPECT_EQ(transfers.Sizes(), (std::vector<int64_t>{1000, 1000, 1000}));
  EXPECT_TRUE(Eventually([&] { return reader.Counts() == std::vector<int64_t>{100, 1000}; }));
  cancel();
  ASSERT_TRUE(Eventually([&] { return reader.Done(); }));
  EXPECT_TRUE(reader.Errors().empty());
  EXPECT_EQ(transfers.Running(), 0);
}

// All connections wait the same 200 ms, so the calls come in rounds of three: 0 to 2 are first
// tries and 9 to 11 the fourth failures. The context is never cancelled; the streams close only
// because every connection has failed.
TEST(SpeedtestWorkerTest, FourthFailureEndsTheConnectionAndAllFailedReportsOneError) {
  FakeClock clock;
  std::vector<Error> errors;
  for (int i = 0; i < 12; ++i) errors.push_back(NewError("transfer failed " + std::to_string(i)));
  ScriptedTransfers transfers(clock, [&](int call) {
    return Attempt{{10}, Attempt::Fail, errors[static_cast<size_t>(call)]};
  });
  auto w = NewDefaultSpeedtestWorker(Params(3), transfers.Func());
  StreamReader reader(w->Start(Context::Background(clock)));
  ASSERT_TRUE(AdvanceUntil(
      clock, [&] { return reader.Done(); }, milliseconds(10)));
  // Each of the three connections: the first try and three retries, 200 ms apart.
  EXPECT_EQ(transfers.Calls(), 12);
  auto starts = transfers.Starts();
  EXPECT_GE(starts.back() - starts.front(), 3 * kRetryWait);
  EXPECT_LT(starts.back() - starts.front(), 3 * kRetryWait + milliseconds(100));
  ASSERT_EQ(reader.Errors().size(), 1u);
  // The latest error of a connection: a fourth failure.
  EXPECT_TRUE(reader.Errors()[0] == errors[9] || reader.Errors()[0] == errors[10] ||
              reader.Errors()[0] == errors[11])
      << reader.Errors()[0].Message();
  // Counts delivered before a failure stay counted: one from each of the 12 attempts.
  EXPECT_EQ(reader.Counts().size(), 12u);
  EXPECT_EQ(transfers.Running(), 0);
}

// The cancellation sits wrapped inside a joined error, so the worker has to search the whole chain
// to recognise it. The fake clock is never advanced, so a worker that waited for a retry would
// never finish here.
TEST(SpeedtestWorkerTest, CancellationErrorsAreNotRetried) {
  FakeClock clock;
  const Error cut =
      Join({http::IOError(), Wrap(Canceled(), "Get \"http://server\": context canceled")});
  ScriptedTransfers transfers(clock, [&](int) { return Attempt{{}, Attempt::Fail, cut}; });
  auto w = NewDefaultSpeedtestWorker(Params(1), transfers.Func());
  StreamReader reader(w->Start(Context::Background(clock)));
  ASSERT_TRUE(Eventually([&] { return reader.Done(); }));
  EXPECT_EQ(transfers.Calls(), 1);
  // The worker's own context did not end, so the connection's failure is reported.
  ASSERT_EQ(reader.Errors().size(), 1u);
  EXPECT_EQ(reader.Errors()[0], cut);
}

TEST(SpeedtestWorkerTest, CancellingDuringTheRetryWaitEndsAtOnceWithoutError) {
  FakeClock clock;
  ScriptedTransfers transfers(clock, [](int) {
    return Attempt{{}, Attempt::Fail, NewError("refused")};
  });
  auto w = NewDefaultSpeedtestWorker(Params(2), transfers.Func());
  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  StreamReader reader(w->Start(ctx));
  ASSERT_TRUE(Eventually([&] { return transfers.Calls() == 2 && transfers.Running() == 0; }));
  // Both connections wait their 200 ms (two stall tickers and two retry timers).
  ASSERT_TRUE(clock.WaitForTimers(4, std::chrono::seconds(2)));
  // The clock stands still, so only the cancellation can end the two waits. Both connections
  // already have a failure by now, yet none is reported because the context has ended.
  cancel();
  ASSERT_TRUE(Eventually([&] { return reader.Done(); }));
  EXPECT_EQ(transfers.Calls(), 2);
  EXPECT_TRUE(reader.Errors().empty());
}

TEST(SpeedtestWorkerTest, CountsOfEveryConnectionArePassedOn) {
  FakeClock clock;
  ScriptedTransfers transfers(clock, [](int) { return Attempt{{10, 20}, Attempt::Finish, {}}; });
  auto w = NewDefaultSpeedtestWorker(Params(4, 1000, 50000), transfers.Func());
  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  StreamReader reader(w->Start(ctx));
  ASSERT_TRUE(Eventually([&] { return transfers.Calls() >= 40; }));
  cancel();
  ASSERT_TRUE(Eventually([&] { return reader.Done(); }));
  EXPECT_TRUE(reader.Errors().empty());
  EXPECT_EQ(transfers.Running(), 0);
  auto counts = reader.Counts();
  // Every finished transfer handed over 10 and 20; one cut by the cancellation may have less.
  EXPECT_GE(counts.size(), 2u * (static_cast<size_t>(transfers.Calls()) - 4));
  auto sizes = transfers.Sizes();
  // The fake clock stands still: a transfer takes no time, so the next one is as large as allowed.
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 1000), 4);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 50000), static_cast<long>(sizes.size()) - 4);
}

// Start still returns streams for such parameters: one error naming the offending values, then
// both closed, before any transfer is started. The last case passes an empty function with
// otherwise valid parameters.
TEST(SpeedtestWorkerTest, ParametersThatCannotWorkAreReported) {
  struct Case {
    DefaultSpeedtestWorkerParams params;
    bool withTransfer;
    const char* want;
  };
  for (const Case& c : {
           Case{Params(0), true, "0 connections; it needs 1 to 64"},
           Case{Params(-3), true, "-3 connections; it needs 1 to 64"},
           Case{Params(65), true, "65 connections; it needs 1 to 64"},
           Case{Params(1, 0, 100), true, "transfer sizes 0 to 100 bytes"},
           Case{Params(1, 100, 99), true, "transfer sizes 100 to 99 bytes"},
           Case{Params(1), false, "no transfer"},
       }) {
    FakeClock clock;
    ScriptedTransfers transfers(clock, [](int) { return Attempt{}; });
    auto w = NewDefaultSpeedtestWorker(c.params,
                                       c.withTransfer ? transfers.Func() : NewFileTransferFunc());
    StreamReader reader(w->Start(Context::Background(clock)));
    ASSERT_TRUE(Eventually([&] { return reader.Done(); })) << c.want;
    ASSERT_EQ(reader.Errors().size(), 1u) << c.want;
    EXPECT_NE(reader.Errors()[0].Message().find(c.want), std::string::npos)
        << reader.Errors()[0].Message();
    EXPECT_EQ(transfers.Calls(), 0);
  }
}

}  // namespace
}  // namespace tv::speedtest::worker
