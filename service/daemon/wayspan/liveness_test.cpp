// The liveness echo against a UDP echo of the test's own on loopback, the byte counters from
// scripted answers of WireGuard's tool, and the app-running monitor on a fake clock.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/test_util.h"
#include "kit/files.h"
#include "kit/testing/wait.h"
#include "peer-link/wayspan/session_secret.h"
#include "peer-link/wayspan/socket.h"

namespace tv::wayspan {
namespace {

using namespace std::chrono_literals;
using testing::Failed;
using testing::Ok;
using util::ConnectionStatistics;

const std::string kKey = "6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
const std::string kSessionSecret = "c2Vzc2lvbi1zZWNyZXQtMTY=";

// The console's echo: answers each request as `reply` says (nothing when it returns empty).
class EchoServer {
 public:
  using Reply = std::function<std::vector<std::string>(const json::Value& request)>;
  explicit EchoServer(Reply reply) : reply_(std::move(reply)) {
    fd_ = *peerlink::wayspan::ListenUDP(*peerlink::stun::UDPAddr::Parse("127.0.0.1:0"));
    port_ = peerlink::wayspan::LocalAddr(fd_)->port;
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        auto req = json::Parse(std::string_view(buf, size_t(n)));
        if (!req) continue;
        {
          std::lock_guard l(mu_);
          requests_.push_back(std::string(buf, size_t(n)));
        }
        for (const auto& answer : reply_(*req))
          sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  Reply reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::vector<std::string> Echo(const json::Value& req) {
  auto id = req.Find("req_id");
  return {Sprintf(R"({"req_id":%s})", json::Encode(id ? id->Text() : ""))};
}

class LivenessTest : public testing::WayspanTest {
 protected:
  // An established connection whose echo is `port` on loopback.
  void Establish(int port) {
    config::Connection c;
    c.State = std::string(config::kConnectionStateEstablished);
    c.SessionSecret = kSessionSecret;
    c.UdpEchoAddr = "127.0.0.1";
    c.UdpEchoPort = port;
    c.TunnelAddr = "127.0.0.1";
    c.Console.InvitationSecret = kKey;
    c.Active = true;
    config_->Connections[kKey] = c;
  }
  config::Connection Stored() {
    std::shared_lock l(*config_->ConnectionsMu);
    return config_->Connections.at(kKey);
  }
  void Transfers(std::vector<util::CommandResult> answers) {
    runner_.On("wg.exe show interfaces", {Ok("wgtvr0a1b2c3d\n")});
    runner_.On("wg.exe show wgtvr0a1b2c3d transfer", std::move(answers));
    runner_.On("wg.exe show", {Ok("interface: wgtvr0a1b2c3d\n")});
  }
  // The session's context on the manager's clock.
  std::pair<Context, CancelFunc> Session() { return WithCancel(wayspan_->Ctx()); }
  // A manager whose clock moves only by hand: answers that come in real time then never race
  // the read deadline.
  void UseManualClock() {
    wayspan_.reset();
    auto [ctx, cancel] = WithCancel(Context::Background(manual_));
    wayspan_ = std::make_unique<Wayspan>(config_, secrets_, "wireguard.exe", "wg.exe",
                                         (base_ / "utun.conf").string(), ctx, cancel);
  }
  FakeClock manual_;
};

TEST_F(LivenessTest, EachAnswerReadsTheCountersIntoTheConnectionAndTheQueue) {
  UseManualClock();
  EchoServer echo(Echo);
  Establish(echo.port());
  Transfers({Ok("KEY=\t100\t200\n"), Ok("KEY=\t150\t260\n"), Ok("KEY=\t900\t1000\n")});
  StatsQueue stats(10);
  auto [ctx, cancel] = Session();
  Error result;
  std::thread loop([&, ctx = ctx] { result = wayspan_->runUdpEchoPinger(ctx, kKey, stats); });
  std::vector<ConnectionStatistics> got;
  auto [wait, done] = WithTimeout(Context::Background(), 10s);
  for (int i = 0; i < 3; ++i) {
    auto s = stats.Recv(wait);
    if (!s) break;
    got.push_back(*s);
    // The pause before the next request.
    if (i < 2 && manual_.WaitForTimers(1)) manual_.Advance(1500ms);
  }
  done();
  cancel();
  loop.join();
  EXPECT_TRUE(result.Is(Canceled())) << result.Message() << "\n" << log_->All();
  EXPECT_EQ(got, (std::vector<ConnectionStatistics>{
                     {kKey, 100, 200}, {kKey, 150, 260}, {kKey, 900, 1000}}));
  EXPECT_EQ(Stored().Statistics.Rx, 900);
  auto saved = ReadFile((base_ / "service.json").string());
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->find(R"("rx": 900)"), std::string::npos) << "the counters are saved";
  auto requests = echo.Requests();
  ASSERT_GE(requests.size(), 3u) << log_->All();
  const std::string hash = peerlink::wayspan::SessionSecret(kSessionSecret).Base64Hash();
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(requests[i],
              Sprintf(R"({"session_secret_hash":"%s","req_id":"%d","timeout":3000})", hash, i + 1));
}

TEST_F(LivenessTest, NoAnswerFailsAfterElevenRequestsAndTheTaskLeavesTheSessionFailed) {
  EchoServer echo([](const json::Value&) { return std::vector<std::string>{}; });
  Establish(echo.port());
  Transfers({Ok("KEY 1 1")});
  StatsQueue stats(10);
  auto [ctx, cancel] = Session();
  TimePoint start = auto_.clock.Now();
  wayspan_->echoTask(ctx, kKey, stats);
  // 2 s before the first request, then 11 reads of 1 s each.
  EXPECT_GE(auto_.Since(start), 13s);
  EXPECT_LT(auto_.Since(start), 15s);
  // The reads time out on the fake clock at once, so the echo's thread may still be taking the
  // last datagrams off its socket.
  testkit::WaitUntil([&] { return echo.Requests().size() >= 11; });
  EXPECT_EQ(echo.Requests().size(), 11u);
  auto s = stats.TryRecv();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (ConnectionStatistics{kKey, -1, -1}));
  EXPECT_EQ(Stored().State, config::kConnectionStateVoid);
  EXPECT_TRUE(Logged("INFO: Too many timeouts"));
  EXPECT_TRUE(Logged("WARNING: UDP pinger error detected: WAYSPAN_UDP_ECHO_FAILED"));
  EXPECT_EQ(runner_.Count("wg.exe show"), 10u) << "wg show after each of the first ten";
  cancel();
}

TEST_F(LivenessTest, AnUnmatchedAnswerIsFollowedByAnotherReadWithoutANewRequest) {
  UseManualClock();
  std::atomic<int> n{0};
  EchoServer echo([&](const json::Value& req) {
    // The first request gets a stale answer first, then its own.
    if (++n == 1) return std::vector<std::string>{R"({"req_id":"0"})", Echo(req)[0]};
    return Echo(req);
  });
  Establish(echo.port());
  Transfers({Ok("KEY 1 2")});
  StatsQueue stats(10);
  auto [ctx, cancel] = Session();
  std::thread loop([&, ctx = ctx] { (void)wayspan_->runUdpEchoPinger(ctx, kKey, stats); });
  auto [wait, done] = WithTimeout(Context::Background(), 10s);
  EXPECT_TRUE(stats.Recv(wait));
  done();
  cancel();
  loop.join();
  EXPECT_TRUE(Logged("WARNING: Unmatched UDP echo response, want 1 got \"0\""));
  EXPECT_EQ(runner_.Count("wg.exe show wgtvr0a1b2c3d transfer"), 1u);
  EXPECT_EQ(echo.Requests().size(), 1u) << "the stale answer sent no second request";
}

TEST_F(LivenessTest, LoopEndsOnWhatCannotBeASession) {
  UseManualClock();
  struct Case {
    std::string name;
    EchoServer::Reply reply;
    std::function<void(config::Connection&)> change;
    std::string log;
  } cases[] = {
      {"an answer that is not JSON",
       [](const json::Value&) { return std::vector<std::string>{"pong"}; }, nullptr,
       "WARNING: UDP echo response is not an echo answer"},
      {"a connection left void", Echo,
       [](config::Connection& c) { c.State = std::string(config::kConnectionStateVoid); },
       "WARNING: stop pinging"},
      {"no echo address", Echo, [](config::Connection& c) { c.UdpEchoAddr = "console"; },
       "ERROR: Could not parse UDP echo IP: ParseAddr(\"console\"): unable to parse IP"},
      {"an echo port out of range", Echo, [](config::Connection& c) { c.UdpEchoPort = 70000; },
       "ERROR: Could not parse UDP echo IP: port 70000 out of range"},
  };
  for (const auto& c : cases) {
    EchoServer echo(c.reply);
    Establish(echo.port());
    if (c.change) c.change(config_->Connections[kKey]);
    Transfers({Ok("KEY 1 2")});
    auto [ctx, cancel] = Session();
    Error e = wayspan_->runUdpEchoPinger(ctx, kKey, StatsQueue());
    EXPECT_EQ(e.Message(), "WAYSPAN_UDP_ECHO_FAILED") << c.name;
    EXPECT_NE(log_->All().find(c.log), std::string::npos) << c.name << "\n" << log_->All();
    cancel();
  }
  // A connection removed meanwhile.
  config_->Connections.clear();
  EXPECT_EQ(wayspan_->runUdpEchoPinger(wayspan_->Ctx(), kKey, StatsQueue()).Message(),
            "WAYSPAN_CONNECTION_NOT_FOUND");
}

TEST_F(LivenessTest, CounterReadings) {
  Establish(1);
  struct Case {
    util::CommandResult transfer;
    std::string error;
    int64_t rx, tx;
  } cases[] = {
      {Ok("KEY=\t10\t20\n"), "", 10, 20},
      // Two peers: nothing is updated and the session goes on.
      {Ok("A= 1 2\nB= 3 4\n"), "", 10, 20},
      {Ok(""), "", 10, 20},
      {Ok("KEY= x 20"), "rx bytes \"x\" are not a number", 10, 20},
      {Ok("KEY= 5 -1"), "tx bytes \"-1\" are not a number", 10, 20},
      {Failed("Unable to access interface: No such device"), "exit status 1", 10, 20},
  };
  for (const auto& c : cases) {
    Transfers({c.transfer});
    Error e = wayspan_->saveStatistics(wayspan_->Ctx(), kKey, StatsQueue());
    EXPECT_EQ(e.Message(), c.error) << c.transfer.out;
    EXPECT_EQ(Stored().Statistics.Rx, c.rx) << c.transfer.out;
    EXPECT_EQ(Stored().Statistics.Tx, c.tx) << c.transfer.out;
  }
  runner_.On("wg.exe show interfaces", {Failed("")});
  EXPECT_EQ(wayspan_->saveStatistics(wayspan_->Ctx(), kKey, StatsQueue()).Message(),
            "exit status 1");

  // A full queue drops the new record at once.
  Transfers({Ok("KEY 7 8")});
  StatsQueue full(1);
  ASSERT_TRUE(full.TrySend({kKey, 1, 1}));
  EXPECT_FALSE(wayspan_->saveStatistics(wayspan_->Ctx(), kKey, full));
  EXPECT_EQ(full.TryRecv()->Rx, 1);
  EXPECT_EQ(Stored().Statistics.Rx, 7);
}

// The monitor on a clock that moves only by hand, with the sleep-counting time of its own.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
    unsetenv("APP_RUNNING_CHECK_SECONDS");
    dir_ = std::filesystem::temp_directory_path() / ("wayspan_monitor_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    config_ = std::make_shared<config::Config>();
    config_->SavePath = (dir_ / "service.json").string();
    secrets_ = std::make_shared<secrets::Secrets>(
        config_, [] { return Result<std::string>(std::string("test-machine-guid")); });
    ASSERT_FALSE(secrets_->LoadSecrets());
    auto [ctx, cancel] = WithCancel(Context::Background(clock_));
    cancel_ = cancel;
    wayspan_ = std::make_unique<Wayspan>(config_, secrets_, "wireguard.exe", "wg.exe",
                                         (dir_ / "utun.conf").string(), ctx, cancel);
    wayspan_->appRunning = [this] {
      ++checks_;
      return running_.load();
    };
    wayspan_->sleepClock = [this] { return Duration(awake_.load()); };
  }
  void TearDown() override {
    wayspan_.reset();
    logger::SetActive(std::make_shared<logger::StdOutLogger>(7));
    std::filesystem::remove_all(dir_);
  }
  // Moves both clocks by `d` (the machine awake), waiting first for the monitor's ticker.
  void Pass(Duration d, Duration asleep = Duration::zero()) {
    ASSERT_TRUE(clock_.WaitForTimers(1));
    awake_ += (d + asleep).count();
    clock_.Advance(d);
  }
  // The stop has run to its end (a fresh session context).
  bool Stopped() {
    for (int i = 0; i < 5000; ++i) {
      if (log_->All().find("INFO: Restarting wayspan context") != std::string::npos) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  int Checks(int want) {
    for (int i = 0; i < 5000 && checks_ < want; ++i) std::this_thread::sleep_for(2ms);
    return checks_;
  }

  FakeClock clock_;
  CancelFunc cancel_;
  testing::ScriptRunner runner_;
  std::filesystem::path dir_;
  std::shared_ptr<logger::CaptureLogger> log_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<secrets::Secrets> secrets_;
  std::unique_ptr<Wayspan> wayspan_;
  std::atomic<bool> running_{true};
  std::atomic<int> checks_{0};
  std::atomic<int64_t> awake_{0};
};

TEST_F(MonitorTest, TicksEveryTenSecondsByDefaultAndOnlyOneRuns) {
  wayspan_->startAppRunningMonitor();
  wayspan_->startAppRunningMonitor();
  Pass(9s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(checks_.load(), 0);
  Pass(1s);
  EXPECT_EQ(Checks(1), 1) << "one monitor, one check";
  // A gap of 60 s is no sleep; more than 60 s is.
  Pass(10s, 50s);
  EXPECT_EQ(Checks(2), 2);
  EXPECT_FALSE(log_->All().find("Detected sleep/wake gap") != std::string::npos);
  Pass(10s, 51s);
  EXPECT_TRUE(Stopped());
  EXPECT_NE(log_->All().find("WARNING: Detected sleep/wake gap (1m1s). Stopping wayspan."),
            std::string::npos)
      << log_->All();
  EXPECT_EQ(checks_.load(), 2) << "a sleep stops before asking for the app";
}

TEST_F(MonitorTest, ThirtySecondIntervalTreatsMoreThanNinetySecondsAsSleep) {
  setenv("APP_RUNNING_CHECK_SECONDS", "30", 1);
  wayspan_->startAppRunningMonitor();
  Pass(30s, 60s);
  EXPECT_EQ(Checks(1), 1) << "a gap of exactly 90 s";
  Pass(30s, 61s);
  EXPECT_TRUE(Stopped());
  unsetenv("APP_RUNNING_CHECK_SECONDS");
}

TEST_F(MonitorTest, AppGoneStopsTheVpnAndANewMonitorCanStartAfterwards) {
  wayspan_->startAppRunningMonitor();
  running_ = false;
  Pass(10s);
  EXPECT_TRUE(Stopped());
  EXPECT_NE(log_->All().find("App isn't running while wayspan is active. Stopping wayspan."),
            std::string::npos);
  // The stop gave a fresh session: the next session's monitor runs again.
  log_->Clear();
  running_ = true;
  wayspan_->startAppRunningMonitor();
  Pass(10s);
  EXPECT_EQ(Checks(2), 2);
}

TEST_F(MonitorTest, MonitorWhoseSessionEndedDoesNotBlockTheNextOne) {
  // A connect task may start the monitor after a stop took the monitor away but before it
  // cancelled the session: that monitor ends with its session and must not count as running.
  wayspan_->startAppRunningMonitor();
  // Its ticker exists before the session ends, so that its going below marks the task's end
  // (a ticker armed late could take the next Pass in place of the new monitor's).
  ASSERT_TRUE(clock_.WaitForTimers(1));
  cancel_();
  wayspan_->Restart();
  // The ended monitor's ticker goes with its task; the next Pass must wait for the new one's.
  for (int i = 0; i < 5000 && clock_.PendingTimers() > 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(clock_.PendingTimers(), 0u);
  wayspan_->startAppRunningMonitor();
  Pass(10s);
  EXPECT_EQ(Checks(1), 1);
}

}  // namespace
}  // namespace tv::wayspan
