// The service's speed tests against the fake directory and fake test servers on loopback: the
// classic test from directory to report, its failures at every step, cancellation, the
// throughput test's fallback and the direct test.
#include "daemon/speedtest/speedtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/speedtest/settings.h"
#include "kit/testing/wait.h"
#include "lab/speedtest/fake_process.h"
#include "lab/speedtest/test_probes.h"

namespace tv::speedtest::svc {
namespace {

using lab::FakeProcess;
using lab::LabBinary;
using lab::ReadRecords;
using lab::TempFile;

// Writes to the process environment, which outlives a single test. StartDirectory calls this, so a
// test that wants another value must set it afterwards.
void SetTestSettings(const std::string& server) {
  const std::pair<const char*, std::string> values[] = {
      {"TIVORAN_SERVER", server},
      {"SPEED_EVALUATION_PINGS", "3"},
      {"SPEED_SERVER_COUNT", "5"},
      {"SPEED_REPORT_INTERVAL_MULTIPLIER", "10"},
      {"SPEED_REPORT_INTERVAL_MIN_MS", "100"},
      {"SPEED_REPORT_INTERVAL_MAX_MS", "200"},
      {"SPEED_TEST_BUFFER_SIZE", "256"},
      {"SPEED_DURATION_MIN_MILLIS", "1200"},
      {"SPEED_DURATION_MAX_MILLIS", "1500"},
  };
  // The last argument overwrites existing values, which also undoes what an earlier test changed,
  // such as a server count of 0.
  for (const auto& [k, v] : values) setenv(k, v.c_str(), 1);
}

// What a classic test delivered, read as the relay reads it: init, then down, then up.
struct Delivered {
  // Stays empty when Run closes init without sending, which is how a failure before the server
  // choice shows up.
  std::optional<util::SpeedTestInitialInfo> info;
  std::vector<int64_t> downs, ups;
  Error err;
};

// Returns only once all the channels it reads have delivered or closed, so a channel left open by
// Run would hang the test instead of passing unnoticed.
Delivered RunClassic(SpeedTestClassic& classic, const Context& ctx) {
  InitChan init(0);
  SpeedChan down(5), up(5);
  Delivered d;
  // Run needs its own thread: a phase can send more speeds than the 5 a channel holds, so someone
  // has to read while it measures.
  std::thread engine([&] { d.err = classic.Run(ctx, init, down, up); });
  d.info = init.Recv();
  while (auto v = down.Recv()) d.downs.push_back(*v);
  while (auto v = up.Recv()) d.ups.push_back(*v);
  // The engine thread writes d.err, so it may be read only after this join.
  engine.join();
  return d;
}

class SpeedtestServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<logger::CaptureLogger>();
    // The active logger is global to the process. TearDown puts a stdout logger back, so later
    // output does not land in this test's capture.
    logger::SetActive(log_);
  }
  void TearDown() override { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }

  // Three test servers that answer, one that does not, one URL that is no URL.
  void StartServers() {
    for (int i = 0; i < 3; ++i) {
      records_.push_back(std::make_unique<TempFile>("svc-speed"));
      servers_.push_back(std::make_unique<FakeProcess>());
      // Each server gets its own record file, which lets a test count the connections per server.
      // A failed ASSERT leaves only this helper, not the test that called it.
      ASSERT_TRUE(servers_.back()->Start(
          LabBinary("fake_testserver"), {"--version", "1.0", "--record", records_.back()->path()}));
    }
  }
  std::vector<std::string> ServerFlags() {
    std::vector<std::string> flags;
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    // The first server becomes Alpha in City0, the second Beta in City1. The names let the report
    // test map a chosen server back to its URL.
    for (size_t i = 0; i < servers_.size(); ++i)
      flags.push_back("--server=" + servers_[i]->Url() + "," + names[i] + ",City" +
                      std::to_string(i) + ",Czechia");
    flags.push_back("--server=http://127.0.0.1:9,Dead,Nowhere,Czechia");
    flags.push_back("--server=not a url,Broken,Nowhere,Czechia");
    return flags;
  }
  // Takes the flags by value because it appends the recording option to them.
  void StartDirectory(std::vector<std::string> flags) {
    flags.push_back("--record");
    flags.push_back(dirRecord_.path());
    ASSERT_TRUE(dir_.Start(LabBinary("fake_directory"), flags));
    // The directory's URL is asked for only after the process has started, and then becomes the
    // server setting.
    SetTestSettings(dir_.Url());
  }
  // Matches by prefix, so "/" counts every recorded request and a longer path only its own.
  int Requests(const std::string& target) {
    int n = 0;
    for (const auto& r : ReadRecords(dirRecord_.path())) n += r.target.starts_with(target);
    return n;
  }
  bool Logged(const std::string& text) { return log_->All().find(text) != std::string::npos; }

  std::shared_ptr<logger::CaptureLogger> log_;
  // Members are destroyed in reverse order, so the process objects go before the record files
  // their processes write to.
  std::vector<std::unique_ptr<TempFile>> records_;
  std::vector<std::unique_ptr<FakeProcess>> servers_;
  TempFile dirRecord_{"svc-dir"};
  FakeProcess dir_;
};

void ExpectPhase(const std::vector<int64_t>& speeds, const char* name) {
  // Three values are the least a working phase gives: the opening 0, one interval speed and the
  // final speed. ASSERT stops here on a short list, so front() and back() are not called on an
  // empty one.
  ASSERT_GE(speeds.size(), 3u) << name;
  EXPECT_EQ(speeds.front(), 0) << name;
  EXPECT_GT(speeds.back(), 0) << name;
}

TEST_F(SpeedtestServiceTest, ClassicTestFromDirectoryToReport) {
  StartServers();
  StartDirectory(ServerFlags());
  SpeedTestClassic classic("", "production");
  EXPECT_EQ(classic.Useragent(), "tivoran-desktop/(windows amd64 production)");
  // Before any Run there are no evaluations and no client, so the report is refused locally; the
  // next check confirms that no request went out.
  EXPECT_FALSE(classic.ReportResult(Context::Background()).ok()) << "nothing chosen yet";
  EXPECT_EQ(Requests("/api/v2/results"), 0);

  Delivered d = RunClassic(classic, Context::Background());
  EXPECT_FALSE(d.err) << d.err.Message();
  ASSERT_TRUE(d.info);
  // Five servers are listed and five wanted, but only three answer, so the evaluation takes its
  // short-list path and returns them all.
  EXPECT_TRUE(Logged("Speed: we have less than 5 servers, choosing all")) << log_->All();
  ASSERT_TRUE(d.info->SecondaryServers);
  EXPECT_EQ(d.info->SecondaryServers->size(), 2u);
  EXPECT_EQ(d.info->Ping, d.info->PrimaryServer.Ping);
  EXPECT_EQ(d.info->PrimaryServer.Country, "Czechia");
  ExpectPhase(d.downs, "download");
  ExpectPhase(d.ups, "upload");
  // Every answering server took part in both phases: 4 + 3 + 3 connections. A transfer cut at
  // the phase's end is recorded once the fake sees its connection close, which a loaded machine
  // can delay past the run's return.
  auto counted = [&](const TempFile& r, const char* prefix) {
    // Adding the bool counts 1 for each request whose path has the prefix.
    int n = 0;
    for (const auto& q : ReadRecords(r.path())) n += q.target.starts_with(prefix);
    return n;
  };
  // The outcome of the wait is not checked here. On a timeout the counts below fail instead, and
  // they show which number was too low.
  testkit::WaitUntil(
      [&] {
        for (const auto& r : records_)
          if (counted(*r, "/download") < 3 || counted(*r, "/upload") < 3) return false;
        return true;
      },
      std::chrono::seconds(30));
  for (const auto& r : records_) {
    int downloads = 0, uploads = 0;
    for (const auto& q : ReadRecords(r->path())) {
      downloads += q.target.starts_with("/download");
      uploads += q.target.starts_with("/upload");
    }
    EXPECT_GE(downloads, 3);
    EXPECT_GE(uploads, 3);
  }

  // The report, as the relay asks for it after recording the phases' last values.
  classic.SetDownloadSpeed(d.downs.back());
  classic.SetUploadSpeed(d.ups.back());
  auto answer = classic.ReportResult(Context::Background());
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Id, "result-1");
  std::string body;
  // The loop keeps the last matching record, so the body compared is that of the latest report.
  for (const auto& r : ReadRecords(dirRecord_.path()))
    if (r.target == "/api/v2/results") body = r.bodyHead;
  std::string servers;
  // The latency ranking differs from run to run, so the expected URL list is built from the names
  // in the order Run announced them: the primary, then the two secondaries.
  for (const std::string& name : {d.info->PrimaryServer.Name, (*d.info->SecondaryServers)[0].Name,
                                  (*d.info->SecondaryServers)[1].Name}) {
    for (size_t i = 0; i < 3; ++i)
      if (name == std::string(std::vector<const char*>{"Alpha", "Beta", "Gamma"}[i]))
        servers += (servers.empty() ? "\"" : ",\"") + servers_[i]->Url() + "\"";
  }
  // Compares the whole body as text, which also fixes the field order. The latency must equal the
  // announced Ping in whole milliseconds, and the speeds must be the last values of each phase.
  EXPECT_EQ(body, "{\"source\":\"desktop\",\"platform\":\"windows\",\"servers\":[" + servers +
                      "],\"latency\":" + std::to_string(d.info->Ping) +
                      ",\"download\":" + std::to_string(d.downs.back()) +
                      ",\"upload\":" + std::to_string(d.ups.back()) +
                      ",\"env\":{\"appName\":\"Tivoran Desktop\",\"appVersion\":\"\",\"os\":"
                      "\"windows\",\"util\":\"not_set\",\"utilArch\":\"amd64\",\"utilVersion\":"
                      "\"not_set\"}}");
}

TEST_F(SpeedtestServiceTest, EveryFailureClosesEveryChannelWithItsError) {
  StartServers();
  // `want` is the exact error Run returns, while `logged` is a piece of the more detailed log
  // text.
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* want;
    const char* logged;
  };
  // A provider name that would forge a log line of its own.
  const std::string dead = "--server=http://127.0.0.1:9,Dead\nERROR: forged,Nowhere,Czechia";
  // The cases follow the order of the steps in Run: token, address, server list, evaluation. Each
  // gets past the earlier steps and fails at its own.
  for (const Case& c : {
           Case{"token refused",
                {"--answer=/api/v1/tokens=500:{}"},
                "error initializing directory client",
                "Speed: Error authenticating to dir server"},
           Case{"token malformed",
                {"--answer=/api/v1/tokens=200:{\"token\":"},
                "error initializing directory client",
                "Speed: Error authenticating"},
           Case{"token redirected",
                {"--redirect=/api/v1/tokens=http://127.0.0.1:9/x"},
                "error initializing directory client",
                "Speed: Error authenticating"},
           Case{"address refused",
                {"--answer=/api/v1/ip=503:busy"},
                "error getting ip stats",
                "Speed: error getting IP stats"},
           Case{"address cut mid-body",
                {"--cut=/api/v1/ip"},
                "error getting ip stats",
                "Speed: error getting IP stats"},
           Case{"servers malformed",
                {"--answer=/api/v2/servers=200:[{\"url\":1}"},
                "error getting closest servers",
                "Speed: error getting server list"},
           Case{"servers huge",
                {"--huge=/api/v2/servers=33554432"},
                "error getting closest servers",
                "Speed: error getting server list"},
           Case{"no server answers",
                {dead},
                "no suitable speedtest servers found",
                "Speed: server 0: Dead\\x0aERROR: forged - Nowhere, Czechia"},
       }) {
    // Without clearing, a line logged by an earlier case could satisfy this one's check.
    log_->Clear();
    // The fake directory takes its answers as start flags, so each case needs it stopped and
    // started again.
    dir_.Stop();
    StartDirectory(c.flags);
    SpeedTestClassic classic("", "production");
    Delivered d = RunClassic(classic, Context::Background());
    EXPECT_EQ(d.err ? d.err.Message() : "", c.want) << c.name;
    // No values and yet a return from RunClassic means that the channels were closed empty.
    EXPECT_FALSE(d.info) << c.name;
    EXPECT_TRUE(d.downs.empty() && d.ups.empty()) << c.name;
    EXPECT_TRUE(Logged(c.logged)) << c.name << "\n" << log_->All();
  }

  // No directory at all, and one that is no URL.
  for (const char* server : {"http://127.0.0.1:9", "::not a url"}) {
    // The first address is a valid URL where the login fails; the second is rejected by the URL
    // check before a client is built. The caller sees the same error for both, and only the log
    // tells them apart.
    SetTestSettings(server);
    SpeedTestClassic classic("", "production");
    Delivered d = RunClassic(classic, Context::Background());
    EXPECT_EQ(d.err ? d.err.Message() : "", "error initializing directory client") << server;
    EXPECT_FALSE(d.info);
  }
  EXPECT_TRUE(Logged("Speed: Invalid TIVORAN_SERVER config: ::not a url"));

  // Settings: no server chosen by count 0; evaluation pings of 0 refused before any request.
  dir_.Stop();
  StartDirectory(ServerFlags());
  // Must follow StartDirectory, which would set the count back to 5. With 0, the servers do
  // answer, but the ranked list is cut to nothing.
  setenv("SPEED_SERVER_COUNT", "0", 1);
  SpeedTestClassic classic("", "production");
  EXPECT_EQ(RunClassic(classic, Context::Background()).err.Message(),
            "no suitable speedtest servers found");
  // Restores the count to 5, so that the next failure comes from the ping setting alone.
  SetTestSettings(dir_.Url());
  setenv("SPEED_EVALUATION_PINGS", "0", 1);
  // Earlier runs in this test have already made requests, so the check compares counts before and
  // after. An equal count shows that the settings are refused before the directory is contacted.
  const int before = Requests("/");
  Delivered d = RunClassic(classic, Context::Background());
  EXPECT_EQ(d.err.Message(),
            "invalid speed-test settings: SPEED_EVALUATION_PINGS is 0; it must be 1 or more");
  EXPECT_EQ(Requests("/"), before);
  EXPECT_TRUE(Logged("Speed: invalid settings: SPEED_EVALUATION_PINGS is 0"));
}

TEST_F(SpeedtestServiceTest, CancelledDuringDownloadEverythingCloses) {
  StartServers();
  StartDirectory(ServerFlags());
  // With 20 s as both minimum and maximum, the download cannot finish by itself within the time
  // limit checked below.
  setenv("SPEED_DURATION_MAX_MILLIS", "20000", 1);
  setenv("SPEED_DURATION_MIN_MILLIS", "20000", 1);
  SpeedTestClassic classic("", "production");
  auto [ctx, cancel] = WithCancel(Context::Background());
  InitChan init(0);
  SpeedChan down(5), up(5);
  Error err;
  // `ctx = ctx` gives the lambda its own copy of the structured binding, which not every compiler
  // lets `[&]` capture directly.
  std::thread engine([&, ctx = ctx] { err = classic.Run(ctx, init, down, up); });
  ASSERT_TRUE(init.Recv());
  // The first speed is the opening 0; only the second one shows that data is being measured when
  // the cancel comes.
  ASSERT_EQ(down.Recv(), 0);
  ASSERT_TRUE(down.Recv());  // measuring
  const auto t0 = std::chrono::steady_clock::now();
  cancel();
  // Keeps reading until the channel closes, so the engine is not held up by a full channel on its
  // way out.
  while (down.Recv()) {
  }
  while (up.Recv()) {
  }
  engine.join();
  // Well before the 20 s the run would last: the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
  // A cancelled phase is not an error of Run, which returns none once the servers have been
  // chosen.
  EXPECT_FALSE(err);
  // Summed over the three test servers: 0 means that the transfer connections were gone by the
  // time Run had returned.
  int open = 0;
  for (const auto& s : servers_) open += lab::EstablishedTo(s->port());
  EXPECT_EQ(open, 0) << "connections left after the cancelled test";
}

TEST_F(SpeedtestServiceTest, ThroughputWithoutGatewayServerFallsBackAndRunsUntilCancelled) {
  StartServers();
  StartDirectory(ServerFlags());
  // With a count of 1 the fallback measures against a single server, so there are no secondary
  // servers.
  setenv("SPEED_SERVER_COUNT", "1", 1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  SpeedChan down(5);
  // The lookup gives an empty gateway, so the URL has no host, the evaluation yields nothing, and
  // the directory's list is used instead.
  std::thread engine([&, ctx = ctx] { RunThroughput(ctx, down, [] { return std::string(); }); });
  std::vector<int64_t> speeds;
  const auto t0 = std::chrono::steady_clock::now();
  // Past two maximum durations (1500 ms): a continuous test does not end by itself.
  while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(3200)) {
    // Recv waits for the next speed, so this loop runs at the pace of the output intervals. An
    // empty result would mean that the channel had closed before the cancel.
    auto v = down.Recv();
    ASSERT_TRUE(v) << "the throughput test ended by itself";
    speeds.push_back(*v);
  }
  cancel();
  // Ends only when `down` closes, which proves that the cancel stops the continuous test.
  while (down.Recv()) {
  }
  engine.join();
  EXPECT_EQ(speeds.front(), 0);
  EXPECT_GT(speeds.back(), 0);
  EXPECT_EQ(GatewayThroughputUrl("198.18.0.1"), "http://198.18.0.1:8901/speedtest/lan");
}

TEST_F(SpeedtestServiceTest, ReportIsNeverSentInDevelopment) {
  StartServers();
  StartDirectory(ServerFlags());
  SpeedTestClassic classic("", "development");
  // The test itself runs in full in development. The refusal below is therefore due to the
  // environment, not to missing servers.
  RunClassic(classic, Context::Background());
  auto answer = classic.ReportResult(Context::Background());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().Message(), "not reporting results in development");
  // An error alone would not prove that nothing was sent, so the directory's record is checked as
  // well.
  EXPECT_EQ(Requests("/api/v2/results"), 0);
}

TEST_F(SpeedtestServiceTest, DirectTestReturnsAtOnceAndClosesNothing) {
  InitChan init(0);
  SpeedChan a(5), b(5), c(5), d(5);
  // Called without a second thread: nothing is sent, so even the init channel of capacity 0 cannot
  // block it.
  RunDirect(Context::Background(), init, a, b, c, d);
  // One closed channel is enough to make the expression true and fail the test.
  EXPECT_FALSE(init.Closed() || a.Closed() || b.Closed() || c.Closed() || d.Closed());
}

}  // namespace
}  // namespace tv::speedtest::svc
