// The run of a phase: servers and connections, staggered starts, hand-overs, the four ways a run
// ends, and the HTTP factories against the fake test server.
#include "speedtest/client/speed/speedtest.h"

#include <gtest/gtest.h>

#include <mutex>

#include "kit/waitgroup.h"
#include "lab/speedtest/fake_process.h"
#include "lab/speedtest/test_probes.h"

namespace tv::speedtest::speed {
namespace {

using lab::Eventually;
using MeasurementPtr = std::shared_ptr<measure::SpeedMeasurement>;

constexpr Duration kSample = milliseconds(100);

// A worker that the test drives: counts and errors are sent by the test, its streams close when
// its context ends.
class FakeWorker : public worker::SpeedtestWorker {
 public:
  Duration GetIdealSampleDuration() const override { return kSample; }
  worker::Transfer Start(const Context& ctx) override {
    {
      std::lock_guard l(mu);
      startedAt = ctx.clock().Now();
    }
    started = true;
    Go([t = t, ctx] {
      std::optional<Unit> done;
      Select(OnRecv(ctx.Done(), done));
      t.errors.Close();
      t.counts.Close();
    });
    return t;
  }
  worker::Transfer t{Chan<int64_t>(0), Chan<Error>(0)};
  std::atomic<bool> started{false};
  std::mutex mu;
  TimePoint startedAt;
};

struct Made {
  std::string url;
  int64_t connections;
  Duration latency;
  std::optional<std::string> version;
  std::shared_ptr<FakeWorker> worker;
};

class FakeFactory : public SpeedTestWorkerFactory {
 public:
  std::shared_ptr<worker::SpeedtestWorker> NewWorker(const std::string& url, int64_t connections,
                                                     Duration latency,
                                                     const std::optional<std::string>& version,
                                                     const SpeedTestParams&) override {
    auto w = std::make_shared<FakeWorker>();
    std::lock_guard l(mu_);
    made_.push_back({url, connections, latency, version, w});
    return w;
  }
  std::vector<Made> made() {
    std::lock_guard l(mu_);
    return made_;
  }

 private:
  std::mutex mu_;
  std::vector<Made> made_;
};

ServerEvaluationPtr Server(const std::string& url, std::optional<Duration> latency,
                           std::optional<std::string> version = std::nullopt) {
  return std::make_shared<evaluation::HttpServerEvaluation>(url, latency, std::nullopt, Error(),
                                                            false, std::move(version));
}

// A run on a fake clock whose measurement the test reads as the consumer.
struct Rig {
  // The threads of this process before the run.
  const int baseline = lab::RestingThreadCount();

  explicit Rig(size_t servers, bool infinite = false) {
    params.MainServer = Server("http://s0", milliseconds(10), "1.2");
    for (size_t k = 1; k < servers; ++k)
      params.SecondaryServers.push_back(Server("http://s" + std::to_string(k), std::nullopt));
    params.DurationInfinite = infinite;
    params.DurationMin = 5 * kSample;
    params.DurationMax = 10 * kSample;
    params.OutputInterval = kSample;
    test = SpeedTest{"TEST", kDirectionDownload, measure::NormalizationDownload, factory};
  }
  RunStreams Start() {
    std::tie(ctx, cancel) = WithCancel(Context::Background(clock));
    streams = test.Do(ctx, params);
    auto first = streams.measurements.Recv();
    if (first) m = *first;
    // Time moves only once every pump waits for its start: the three tickers (two for a
    // continuous run) and the delayed starts of the secondary workers.
    EXPECT_TRUE(Eventually([&] {
      auto made = factory->made();
      return !made.empty() && made[0].worker->started;
    }));
    EXPECT_TRUE(
        clock.WaitForTimers((params.DurationInfinite ? 2 : 3) + params.SecondaryServers.size()));
    return streams;
  }
  // One sample's worth of bytes from the main worker, then one sample length of time; returns
  // once the run has closed that sample.
  void Sample(int64_t bytes) {
    const Duration before = m->Snapshot().Duration;
    // In two parts: once the second is taken, the first is in the sample (the second byte may
    // land in either).
    if (bytes > 1) {
      (void)factory->made()[0].worker->t.counts.Send(bytes - 1);
      (void)factory->made()[0].worker->t.counts.Send(1);
    }
    clock.Advance(kSample);
    ASSERT_TRUE(Eventually(
        [&] { return m->Snapshot().Duration > before || streams.measurements.Closed(); }));
  }
  // The run's thread can still be on its last steps once the streams have closed; it must be
  // gone before the clock and the workers it uses are, and before the process exits.
  ~Rig() {
    if (cancel) cancel();
    EXPECT_TRUE(Eventually([&] { return lab::ThreadCount() <= baseline; }))
        << "threads of the run are left";
  }
  // Reads the hand-overs until the streams close; the speeds seen and the error, if any.
  std::pair<std::vector<int64_t>, Error> Drain() {
    std::vector<int64_t> speeds;
    Error err;
    Chan<MeasurementPtr> ms = streams.measurements;
    Chan<Error> es = streams.errors;
    while (!ms.IsNil() || !es.IsNil()) {
      std::optional<MeasurementPtr> got;
      std::optional<Error> e;
      if (Select(OnRecv(ms, got), OnRecv(es, e)) == 0) {
        if (got)
          speeds.push_back((*got)->Snapshot().Speed);
        else
          ms = {};
      } else if (e) {
        err = *e;
      } else {
        es = {};
      }
    }
    return {speeds, err};
  }

  FakeClock clock;
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  SpeedTestParams params;
  SpeedTest test;
  Context ctx = Context::Background();
  CancelFunc cancel;
  RunStreams streams;
  MeasurementPtr m;
};

TEST(SpeedtestRunTest, ServersGetTheirConnectionsAndStaggeredStarts) {
  for (size_t servers : {1u, 5u}) {
    Rig r(servers);
    const TimePoint t0 = r.clock.Now();
    r.Start();
    ASSERT_TRUE(r.m);
    EXPECT_EQ(r.m->Snapshot().Speed, 0) << "the first value handed over";
    // Move time by 100 ms at a time: the worker of the k-th secondary server starts at k x 200 ms.
    for (int step = 1; step <= 9; ++step) {
      r.Sample(0);
      // The clock moves on only once the workers due by now have started.
      auto made = r.factory->made();
      for (size_t k = 1; k < made.size() && static_cast<int>(k) * 2 <= step; ++k)
        ASSERT_TRUE(Eventually([&] { return made[k].worker->started.load(); })) << k;
    }
    auto made = r.factory->made();
    ASSERT_EQ(made.size(), servers);
    const std::vector<int64_t> want{4, 3, 3, 2, 2};
    for (size_t k = 0; k < servers; ++k) {
      EXPECT_EQ(made[k].url, "http://s" + std::to_string(k));
      EXPECT_EQ(made[k].connections, want[k]) << k;
      // The main server's own latency; the others have none and run with 20 ms.
      EXPECT_EQ(made[k].latency, k == 0 ? milliseconds(10) : milliseconds(20)) << k;
      EXPECT_EQ(made[k].version, k == 0 ? std::optional<std::string>("1.2") : std::nullopt);
      ASSERT_TRUE(made[k].worker->started) << k;
      std::lock_guard l(made[k].worker->mu);
      EXPECT_EQ(made[k].worker->startedAt - t0, static_cast<int64_t>(k) * kSecondaryStagger) << k;
    }
    r.cancel();
    auto [speeds, err] = r.Drain();
    EXPECT_FALSE(err) << "a cancelled run sends no error";
  }
}

TEST(SpeedtestRunTest, FiniteRunEndsAtItsMaximumDurationWithTheLastSpeedLast) {
  Rig r(1);
  // The first second's samples are ramp-up; the run goes on to its maximum duration of 30
  // samples, which is also its minimum.
  r.params.DurationMin = 30 * kSample;
  r.params.DurationMax = 30 * kSample;
  r.Start();
  std::vector<int64_t> seen{r.m->Snapshot().Speed};
  for (int samples = 0; samples < 30; ++samples) {
    r.Sample(samples % 2 ? 100000 : 1000000);
    while (auto got = r.streams.measurements.TryRecv()) seen.push_back((*got)->Snapshot().Speed);
  }
  // Ended by itself: the last hand-over and the closed streams follow without more time.
  auto [rest, err] = r.Drain();
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_FALSE(err);
  EXPECT_EQ(r.m->Snapshot().Duration, 30 * kSample);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), r.m->Snapshot().Speed);
  EXPECT_GT(seen.back(), 0);
}

TEST(SpeedtestRunTest, FiniteRunEndsWhenSteadyButNotBeforeItsMinimum) {
  Rig r(1);
  r.params.DurationMin = 20 * kSample;
  r.params.DurationMax = 100 * kSample;
  r.Start();
  int samples = 0;
  while (samples < 200) {
    r.Sample(125000);  // 1.25 MB/s, steady from the start
    ++samples;
    // A steady sample ends the run; its last hand-over may not be offered yet, so the streams
    // are read to their end below instead of being polled here.
    if (r.m->Snapshot().IsSteady) break;
    while (r.streams.measurements.TryRecv()) {
    }
  }
  r.Drain();
  EXPECT_GE(samples, 20);
  EXPECT_LT(samples, 100);
  EXPECT_NEAR(static_cast<double>(r.m->Snapshot().Speed), 1250000, 20);
}

TEST(SpeedtestRunTest, ContinuousRunEndsOnlyWhenCancelled) {
  Rig r(1, true);
  r.Start();
  for (int i = 0; i < 35; ++i) {  // three and a half maximum durations
    r.Sample(125000);
    while (r.streams.measurements.TryRecv()) {
    }
  }
  EXPECT_FALSE(r.streams.measurements.Closed());
  r.cancel();
  auto [speeds, err] = r.Drain();
  EXPECT_FALSE(err);
  ASSERT_FALSE(speeds.empty()) << "the last hand-over comes before the streams close";
  EXPECT_NEAR(static_cast<double>(speeds.back()), 1250000, 20);
}

TEST(SpeedtestRunTest, RunFailsOnlyWhenEveryWorkerHasFailed) {
  Rig r(2);
  r.Start();
  for (int step = 0; step < 3; ++step) r.Sample(0);  // both workers started
  auto made = r.factory->made();
  ASSERT_EQ(made.size(), 2u);
  (void)made[1].worker->t.errors.Send(Canceled());
  r.Sample(1000);
  EXPECT_FALSE(r.streams.measurements.Closed()) << "one worker left";
  (void)made[0].worker->t.errors.Send(NewError("server gone"));
  auto [speeds, err] = r.Drain();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "server gone") << "the first error that is not a cancellation";
}

TEST(SpeedtestRunTest, CancelledDuringTheStaggerSecondaryWorkersNeverStart) {
  Rig r(3);
  r.Start();
  r.Sample(0);  // 100 ms: the first secondary worker is due at 200 ms
  r.cancel();
  r.Drain();
  auto made = r.factory->made();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_TRUE(made[0].worker->started);
  EXPECT_FALSE(made[1].worker->started);
  EXPECT_FALSE(made[2].worker->started);
}

TEST(SpeedtestRunTest, ASlowConsumerDoesNotStretchTheRun) {
  Rig r(1);
  r.params.DurationMin = 30 * kSample;
  r.params.DurationMax = 30 * kSample;
  r.Start();
  // Nobody reads while the samples pass; the run still closes each on time and ends.
  for (int i = 0; i < 30; ++i) r.Sample(i % 2 ? 100000 : 1000000);
  EXPECT_EQ(r.m->Snapshot().Duration, 30 * kSample);
  auto [speeds, err] = r.Drain();
  ASSERT_FALSE(speeds.empty());
  EXPECT_EQ(speeds.back(), r.m->Snapshot().Speed);
}

TEST(SpeedtestRunTest, ParametersThatCannotRunAreRefusedWithAnError) {
  struct Case {
    const char* name;
    std::function<void(SpeedTestParams&)> change;
    const char* want;
  };
  for (const Case& c : {
           Case{"output interval 0", [](auto& p) { p.OutputInterval = Duration(0); },
                "output interval"},
           Case{"maximum duration 0", [](auto& p) { p.DurationMax = Duration(0); },
                "maximum duration"},
           Case{"minimum duration 0", [](auto& p) { p.DurationMin = Duration(0); },
                "minimum duration"},
           Case{"no main server", [](auto& p) { p.MainServer = nullptr; }, "no main server"},
           Case{"buffer of 0 bytes", [](auto& p) { p.TcpBufferSizeRx = 0; }, "buffer"},
       }) {
    Rig r(2);
    c.change(r.params);
    std::tie(r.ctx, r.cancel) = WithCancel(Context::Background(r.clock));
    r.streams = r.test.Do(r.ctx, r.params);
    auto [speeds, err] = r.Drain();
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.name << ": " << err.Message();
    EXPECT_TRUE(speeds.empty()) << c.name;
    for (const Made& m : r.factory->made()) EXPECT_FALSE(m.worker->started) << c.name;
  }
}

TEST(SpeedtestRunTest, BuffersFollowTheTcpSizes) {
  SpeedTestParams p;
  auto b = getHttpClientBuffers(p);
  EXPECT_EQ(b.AppRx, 524288);
  EXPECT_EQ(b.AppTx, 524288);
  EXPECT_FALSE(b.TcpRx);
  EXPECT_FALSE(b.TcpTx);
  p.TcpBufferSizeRx = 1048576;
  b = getHttpClientBuffers(p);
  EXPECT_EQ(b.AppRx, 1048576);
  EXPECT_EQ(b.TcpRx, 1048576);
  EXPECT_EQ(b.AppTx, 524288);
  EXPECT_FALSE(b.TcpTx);
}

// Both directions against two fake servers on loopback: bytes reach both, and a run that is
// over has closed every connection.
TEST(SpeedtestRunTest, HttpPhasesMoveBytesThroughEveryServer) {
  lab::TempFile recA("speed-a"), recB("speed-b");
  lab::FakeProcess a, b;
  ASSERT_TRUE(
      a.Start(lab::LabBinary("fake_testserver"), {"--version", "1.0", "--record", recA.path()}));
  ASSERT_TRUE(b.Start(lab::LabBinary("fake_testserver"), {"--record", recB.path()}));
  // Transfers of one direction seen by a server.
  auto transfers = [](const std::string& record, const char* path) {
    int n = 0;
    for (const auto& r : lab::ReadRecords(record)) n += r.target.starts_with(path);
    return n;
  };
  auto clients =
      std::make_shared<spserver::defaultHttpSpeedtestClientFactory>("tok", "agent/1", std::nullopt);
  for (bool download : {true, false}) {
    SpeedTest t = download ? NewSpeedtestHttpDownload(clients) : NewSpeedtestHttpUpload(clients);
    EXPECT_EQ(t.name, download ? "DOWNLOAD[HTTP]" : "UPLOAD[HTTP]");
    SpeedTestParams p;
    p.MainServer = Server(a.Url(), milliseconds(1), "1.0");
    p.SecondaryServers = {Server(b.Url(), milliseconds(1))};
    // The first second is ramp-up; the rest is long enough for a loaded machine (a sanitizer
    // build beside other tests) to move bytes after it.
    p.DurationMin = milliseconds(2000);
    p.DurationMax = milliseconds(3000);
    p.OutputInterval = milliseconds(100);
    p.GenRandomContent = true;
    auto s = t.Do(Context::Background(), p);
    std::vector<int64_t> speeds;
    Chan<MeasurementPtr> ms = s.measurements;
    Error err;
    while (auto m = ms.Recv()) speeds.push_back((*m)->Snapshot().Speed);
    if (auto e = s.errors.TryRecv()) err = *e;
    EXPECT_FALSE(err) << err.Message();
    ASSERT_GE(speeds.size(), 3u);
    EXPECT_EQ(speeds.front(), 0);
    EXPECT_GT(speeds.back(), 0) << (download ? "download" : "upload");
    const char* path = download ? "/download" : "/upload";
    // The main server's 4 connections and the secondary's 3 each made a transfer at least.
    EXPECT_GE(transfers(recA.path(), path), 4) << path;
    EXPECT_GE(transfers(recB.path(), path), 3) << path;
    EXPECT_EQ(lab::EstablishedTo(a.port()) + lab::EstablishedTo(b.port()), 0)
        << "connections left after the run";
  }
}

}  // namespace
}  // namespace tv::speedtest::speed
