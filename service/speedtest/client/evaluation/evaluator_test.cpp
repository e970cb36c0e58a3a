#include "speedtest/client/evaluation/evaluator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "lab/speedtest/fake_process.h"
#include "lab/speedtest/test_probes.h"
#include "speedtest/client/http/errors.h"

namespace tv::speedtest::evaluation {
namespace {

using lab::FakeProcess;
using lab::LabBinary;
using Clock = std::chrono::steady_clock;

// Waits until the process is back to `baseline` threads (ended tasks take a moment to go).
bool BackTo(int baseline) {
  return lab::Eventually([&] { return lab::ThreadCount() <= baseline; });
}

struct Received {
  std::vector<std::shared_ptr<const ServerEvaluation>> results;
  Clock::duration took{};
  int maxThreads = 0;
};

// Reads the stream to its end, noting the most threads seen on the way.
Received ReadAll(EvaluationStream s, Clock::time_point start = Clock::now()) {
  Received r;
  for (;;) {
    std::optional<std::shared_ptr<const ServerEvaluation>> v;
    Select(OnRecv(s, v));
    r.maxThreads = std::max(r.maxThreads, lab::ThreadCount());
    if (!v) break;
    r.results.push_back(*v);
  }
  r.took = Clock::now() - start;
  return r;
}

std::unique_ptr<FakeProcess> Server(const std::vector<std::string>& flags) {
  auto f = std::make_unique<FakeProcess>();
  EXPECT_TRUE(f->Start(LabBinary("fake_testserver"), flags));
  return f;
}

TEST(SpeedtestEvaluatorTest, EvaluatesServersWithEveryKindOfFault) {
  std::map<std::string, std::unique_ptr<FakeProcess>> fakes;
  fakes["fast"] = Server({"--version", "1.2"});
  // Far slower than the jitter of a loaded machine, so it is last of the loss-free servers.
  fakes["delayed"] = Server({"--delay-ms", "300", "--version", "1.0"});
  fakes["jitter"] = Server({"--jitter-ms", "40"});  // /hello answers 404: no version
  fakes["hello-hang"] = Server({"--hello-hang", "--version", "3"});
  fakes["garbage"] = Server({"--garbage"});
  // The first ping's connection is cut, and so is its retry on a fresh connection.
  fakes["cut"] = Server({"--cut-pings", "2", "--version", "1"});
  fakes["cut-all"] = Server({"--cut-pings", "1000"});
  fakes["dead"] = Server({});
  // A version far past any real one: /hello's answer is over the 64 KiB bound, so no version.
  fakes["huge-version"] = Server({"--version", std::string(100000, '7')});
  std::map<std::string, std::string> nameOf;
  std::vector<std::string> urls;
  for (auto& [name, f] : fakes) {
    urls.push_back(f->Url());
    nameOf[f->Url()] = name;
  }
  fakes["dead"]->Stop();

  auto ev = NewHttpServerEvaluator("tok", "agent/1", 4, std::nullopt);
  Received got = ReadAll(ev->Evaluate(Context::Background(), urls));

  ASSERT_EQ(got.results.size(), urls.size());
  // A silent /hello holds every series back by the greeting wait, and no longer.
  EXPECT_GE(got.took, kGreetingWait);
  EXPECT_LT(got.took, std::chrono::seconds(10));
  std::map<std::string, std::shared_ptr<const ServerEvaluation>> by;
  std::vector<std::string> order;
  for (const auto& r : got.results) {
    order.push_back(nameOf[r->Url()]);
    by[order.back()] = r;
  }
  ASSERT_EQ(by.size(), urls.size());
  // Results without packet loss first; the slowest series of them last.
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(by[order[i]]->PacketLoss(), i >= 5) << i;
  EXPECT_EQ(order[4], "delayed");

  struct Want {
    bool latency, loss, error;
    std::optional<std::string> version;
  };
  std::map<std::string, Want> want = {
      {"fast", {true, false, false, "1.2"}},
      {"delayed", {true, false, false, "1.0"}},
      {"jitter", {true, false, false, std::nullopt}},
      {"hello-hang", {true, false, false, std::nullopt}},
      {"huge-version", {true, false, false, std::nullopt}},
      {"garbage", {false, true, true, std::nullopt}},
      {"cut", {true, true, false, "1"}},
      {"cut-all", {false, true, true, std::nullopt}},
      {"dead", {false, true, true, std::nullopt}},
  };
  for (const auto& [name, w] : want) {
    const auto& r = by[name];
    EXPECT_EQ(r->Latency().has_value(), w.latency) << name;
    EXPECT_EQ(r->Jitter().has_value(), w.latency) << name;
    EXPECT_EQ(r->PacketLoss(), w.loss) << name;
    EXPECT_EQ(static_cast<bool>(r->Err()), w.error) << name << ": " << r->Err().Message();
    if (w.error) {
      EXPECT_TRUE(r->Err().Is(http::IOError())) << name;
    }
    EXPECT_EQ(r->ServerVersion(), w.version) << name;
  }
  EXPECT_GE(*by["delayed"]->Latency(), milliseconds(300));
  // Round trips of about 0 and 40 ms in turn: latency and jitter near 20 ms. A loaded machine
  // only adds to them, so the lower bounds are tight and the upper ones leave it room.
  EXPECT_GE(*by["jitter"]->Latency(), milliseconds(18));
  EXPECT_LE(*by["jitter"]->Latency(), milliseconds(200));
  EXPECT_GE(*by["jitter"]->Jitter(), milliseconds(12));
  EXPECT_LE(*by["jitter"]->Jitter(), milliseconds(150));
  EXPECT_LT(*by["fast"]->Latency(), *by["delayed"]->Latency());
}

TEST(SpeedtestEvaluatorTest, EachServerIsGreetedAndPingedOnOneConnection) {
  // A new connection per ping would measure the connection's set-up (and TLS's) instead of the
  // server's round trip, and rank the servers by handshake luck.
  std::vector<std::unique_ptr<lab::TempFile>> records;
  std::vector<std::unique_ptr<FakeProcess>> fakes;
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) {
    records.push_back(std::make_unique<lab::TempFile>("eval" + std::to_string(i)));
    fakes.push_back(Server({"--version", "1.0", "--record", records.back()->path()}));
    urls.push_back(fakes.back()->Url());
  }
  auto ev = NewHttpServerEvaluator("tok", "agent/1", 6, std::nullopt);
  Received got = ReadAll(ev->Evaluate(Context::Background(), urls));
  ASSERT_EQ(got.results.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    auto reqs = lab::ReadRecords(records[i]->path());
    ASSERT_EQ(reqs.size(), 7u) << i;
    std::set<int64_t> conns;
    for (const auto& r : reqs) conns.insert(r.conn);
    EXPECT_EQ(conns.size(), 1u) << "server " << i << " saw " << conns.size() << " connections";
    EXPECT_EQ(reqs[0].target, "/hello");
  }
}

TEST(SpeedtestEvaluatorTest, EmptyListClosesAtOnce) {
  auto ev = NewHttpServerEvaluator("tok", "agent/1", 3, std::nullopt);
  Received got = ReadAll(ev->Evaluate(Context::Background(), {}));
  EXPECT_TRUE(got.results.empty());
  EXPECT_LT(got.took, milliseconds(10000));
}

TEST(SpeedtestEvaluatorTest, TenThousandServersAreBoundedInTasksAndTime) {
  auto fake = Server({"--version", "7"});
  std::vector<std::string> urls;
  for (int i = 0; i < 10000; ++i) urls.push_back(fake->Url() + "/?s=" + std::to_string(i));
  const int baseline = lab::RestingThreadCount();
  auto ev = NewHttpServerEvaluator("tok", "agent/1", 2, std::nullopt);
  Received got = ReadAll(ev->Evaluate(Context::Background(), urls));

  ASSERT_EQ(got.results.size(), urls.size());
  // The first hundred are evaluated (stagger of 99 x 20 ms, a few seconds in all); the others
  // are answered at the end. Evaluating them too would take over three minutes of stagger alone,
  // so the bound is loose enough for a loaded machine and still tells the two apart.
  EXPECT_LT(got.took, std::chrono::seconds(60));
  EXPECT_LE(got.maxThreads, baseline + 2 * static_cast<int>(kMaxEvaluatedServers) + 10);
  std::set<std::string> evaluated;
  for (size_t i = 0; i < got.results.size(); ++i) {
    const auto& r = got.results[i];
    if (i < kMaxEvaluatedServers) {
      EXPECT_TRUE(r->Latency()) << r->Url() << ": " << r->Err().Message();
      EXPECT_EQ(r->ServerVersion(), "7");
      evaluated.insert(r->Url());
    } else {
      EXPECT_EQ(r->Url(), urls[i]);
      EXPECT_EQ(r->Err(), ErrServerNotEvaluated());
      EXPECT_FALSE(r->Latency());
      EXPECT_FALSE(r->PacketLoss());
    }
  }
  EXPECT_EQ(evaluated, std::set<std::string>(urls.begin(), urls.begin() + kMaxEvaluatedServers));
  EXPECT_TRUE(BackTo(baseline));
}

TEST(SpeedtestEvaluatorTest, CancellationClosesTheStreamInEveryPhase) {
  auto hang = Server({"--hello-hang"});
  auto fast = Server({"--version", "1"});
  // Each answer of the slow server takes 10 s: its series would last far past any cancel.
  auto slow = Server({"--delay-ms", "10000"});
  struct Case {
    const char* phase;
    std::vector<std::string> urls;
    int cancelAfterMs;
  };
  for (const Case& c : {
           Case{"greeting", {hang->Url(), hang->Url()}, 100},
           // The fast server waits at the barrier for the silent greeting.
           Case{"barrier", {hang->Url(), fast->Url()}, 250},
           // Greeting over at 500 ms; the first ping is in flight.
           Case{"series", {slow->Url()}, 800},
       }) {
    const int baseline = lab::RestingThreadCount();
    auto ev = NewHttpServerEvaluator("tok", "agent/1", 3, std::nullopt);
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto start = Clock::now();
    auto stream = ev->Evaluate(ctx, c.urls);
    std::thread canceller([cancel = cancel, ms = c.cancelAfterMs] {
      std::this_thread::sleep_for(milliseconds(ms));
      cancel();
    });
    Received got = ReadAll(stream, start);
    canceller.join();
    EXPECT_TRUE(got.results.empty()) << c.phase;
    // Room for a loaded machine after the cancel, and still far from the slow series' end.
    EXPECT_LT(got.took, milliseconds(c.cancelAfterMs) + std::chrono::seconds(5)) << c.phase;
    EXPECT_TRUE(BackTo(baseline)) << c.phase;
  }
}

}  // namespace
}  // namespace tv::speedtest::evaluation
