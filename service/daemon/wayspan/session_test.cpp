// The VPN session end to end in one process, on loopback: the lab's fake cloud relays to the
// console simulator (peer link as master, echo), a STUN responder gives the candidates, and
// WireGuard's programs are played by a runner that keeps the tunnel's state.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "daemon/wayspan/cloud_fixture.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/test_util.h"
#include "kit/files.h"
#include "lab/console/console_sim.h"
#include "peer-link/utils/token.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::wayspan {
namespace {

using namespace std::chrono_literals;
using testing::Failed;
using testing::FakeCloud;
using testing::Ok;

// Has 36 characters, the one length HandleInviteSecret accepts.
const std::string kInvite = "6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

// WireGuard's programs and sc, answering from the state of one tunnel.
class TunnelRunner : public util::CommandRunner {
 public:
  // Puts itself in place of the process's command runner and remembers the previous one, which the
  // destructor restores. The runner therefore has to outlive the session that issues the commands.
  TunnelRunner() { prev_ = util::SetCommandRunner(this); }
  ~TunnelRunner() override { util::SetCommandRunner(prev_); }

  // Session tasks call this from their own threads while the test reads the results, hence the
  // lock around the whole body. The time limit and the flag are ignored, since each answer is
  // immediate.
  util::CommandResult Run(Duration, const std::vector<std::string>& w, bool) override {
    std::string line;
    for (const auto& s : w) line += (line.empty() ? "" : " ") + s;
    std::lock_guard l(mu_);
    // Recorded before any matching, so unknown commands show up in Calls() as well.
    calls_.push_back(line);
    if (w.size() == 3 && w[0] == "wireguard.exe" && w[1] == "/installtunnelservice") {
      // The service is named after the file without its extension: a path ending in tun.conf gives
      // tun. The sc query below compares against the service prefix plus this name.
      name_ = std::filesystem::path(w[2]).stem().string();
      installed_ = true;
      struct stat st {};
      // Mode and content are taken at the moment of installation, because the daemon removes the
      // file later. The mask keeps just the permission bits, so an owner-only file gives 0600.
      mode_ = stat(w[2].c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
      config_ = ReadFile(w[2]).value_or("");
      return Ok();
    }
    if (w.size() == 3 && w[0] == "wireguard.exe" && w[1] == "/uninstalltunnelservice") {
      // Only the flag changes. Name, mode and configuration stay, and TearDown still reads the
      // private key from them after the tunnel is gone.
      installed_ = false;
      return Ok();
    }
    if (w.size() == 3 && w[0] == "sc" && w[1] == "query")
      return installed_ && w[2] == kTunnelServicePrefix + name_ ? testing::ScState(name_, "RUNNING")
                                                                : testing::ScMissing();
    if (line == "wg.exe show interfaces") return Ok(installed_ ? name_ + "\n" : "\n");
    // Each query raises the counters by 1000 and 500, so the first answer reads 1000 and 500, the
    // second 2000 and 1000. Tests can tell from a record which query it came from.
    if (w.size() == 4 && w[0] == "wg.exe" && w[3] == "transfer") {
      rx_ += 1000;
      tx_ += 500;
      return Ok(Sprintf("KEY=\t%d\t%d\n", rx_, tx_));
    }
    if (line == "wg.exe show") return Ok("interface: " + name_ + "\n");
    // A command this runner doesn't know fails visibly instead of passing as a success.
    return Failed("", "no such program: " + line);
  }
  std::vector<std::string> Calls() {
    // Like the accessors after it, returns a copy made under the lock, so the caller can inspect
    // it while session tasks keep issuing commands.
    std::lock_guard l(mu_);
    return calls_;
  }
  bool Installed() {
    std::lock_guard l(mu_);
    return installed_;
  }
  std::string Config() {
    std::lock_guard l(mu_);
    return config_;
  }
  unsigned Mode() {
    std::lock_guard l(mu_);
    return mode_;
  }

 private:
  util::CommandRunner* prev_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::string name_, config_;
  bool installed_ = false;
  unsigned mode_ = 0;
  int64_t rx_ = 0, tx_ = 0;
};

// Runs the real client manager against the shared fake cloud and STUN responder, with a console
// and a command runner for each test. The hooks set in SetUp replace what would depend on the
// machine: the running app, its networks and the peer's addresses.
class SessionTest : public testing::ClientManagerTest {
 protected:
  static void SetUpTestSuite() {
    // One cloud and one responder serve the whole suite; SetUp resets the cloud so that no test
    // sees another's requests or faults.
    cloud = new FakeCloud();
    stun = new peerlink::wayspan::testing::StunResponder();
  }
  static void TearDownTestSuite() {
    delete stun;
    delete cloud;
  }

  void SetUp() override {
    ASSERT_TRUE(cloud->ok());
    cloud->UseInEnvironment();
    cloud->Reset();
    setenv("TIVORAN_FIXED_STUN_URL", "", 1);
    // In milliseconds, so 20 s each. Set again for each test, which undoes the shorter limit one
    // of them uses.
    for (const char* v : {"SERVICE_WAYSPAN_ADD_TIMEOUT", "SERVICE_WAYSPAN_ON_TIMEOUT"})
      setenv(v, "20000", 1);
    SetUpManager();
    wayspan_->appRunning = [] { return true; };
    // The machine of these tests: a LAN 198.18.0.0/24 behind the gateway 198.18.0.1 (the
    // console's end of the "tunnel" is on loopback, which is therefore left out).
    wayspan_->localNetworks = [] {
      return std::vector<std::string>{"198.18.0.10/24", "fe80::1/64", "198.18.0.1"};
    };
    wayspan_->newPeer = [this](const std::string& name, const peerlink::wayspan::StunServer& s,
                               const peerlink::wayspan::SessionSecret& secret) {
      // Port 0 lets the system pick a free port on loopback, so runs don't collide. The peer and
      // its session secret are kept: tests wait for the peer's tasks, and TearDown searches the
      // log for the secret.
      auto peer =
          peerlink::wayspan::NewPeerOnAddrs(name, false, s, std::nullopt, 0, secret,
                                            {*peerlink::stun::UDPAddr::Parse("127.0.0.1:0")});
      // The hook is called from the connect task's thread, not from the test's.
      std::lock_guard l(mu_);
      peers_.push_back(peer);
      sessionSecrets_.push_back(secret.String());
      return peer;
    };
  }
  void TearDown() override {
    // The daemon goes first, then the console, and only then is the log read, so that what they
    // write while ending is searched too.
    wayspan_.reset();
    if (console_) console_->Stop();
    // No secret in any line: the console's, the invitation, a session's, the private key.
    std::string all = log_->All();
    // The token is derived from the console's secret and opens the same door, so it counts as a
    // secret of its own.
    std::vector<std::string> secrets = {kInvite, consoleSecret_,
                                        *peerlink::utils::SecretToToken(consoleSecret_)};
    for (const auto& s : sessionSecrets_) secrets.push_back(s);
    std::string conf = runner_.Config();
    // The label is 13 characters long, and a 32-byte key takes 44 in base64. Tests without a
    // tunnel have an empty configuration, and the search then adds nothing.
    if (auto at = conf.find("PrivateKey = "); at != std::string::npos)
      secrets.push_back(conf.substr(at + 13, 44));
    for (const auto& s : secrets) EXPECT_EQ(all.find(s), std::string::npos) << s;
    TearDownManager();
  }

  // A live console on loopback and its connection, added by invitation.
  void AddConsole(const std::function<void(lab::ConsoleSimOptions&)>& tweak = nullptr) {
    // Static, so that each console made in this process gets its own device id: session-console-1,
    // session-console-2 and so on.
    static int n = 0;
    lab::ConsoleSimOptions o;
    o.cloud = cloud->Base();
    o.caBundle = cloud->CaPath();
    o.deviceId = "session-console-" + std::to_string(++n);
    o.secret = consoleSecret_;
    o.invitations = {kInvite};
    o.mqtt = false;
    o.iceJson = Sprintf(R"([{"urls":["stun:%s"]}])", stun->addr().String());
    o.peerAddrs = {"127.0.0.1"};
    // Client and console ends are both loopback addresses, so the echo meant for the tunnel
    // reaches the simulator without a real network interface.
    o.clientIp = "127.0.0.2";
    o.clientTunnelAddr = "127.0.0.1";
    o.control = (dir_ / "control").string();
    // Applied after the defaults and before the simulator is built, so a test can override any of
    // them.
    if (tweak) tweak(o);
    console_ = std::make_unique<lab::ConsoleSim>(o);
    // An Error is true when it holds a failure, so ASSERT_FALSE demands success. A failed
    // assertion leaves this helper only, not the test that called it.
    ASSERT_FALSE(console_->Start());
    config::Connection added;
    ASSERT_FALSE(wayspan_->Add({kInvite}, &added));
  }
  void Control(const std::string& text) {
    // Replaced in one step, so the simulator can't read a half-written command.
    ASSERT_FALSE(WriteFileAtomic((dir_ / "control").string(), text, 0600));
  }
  // Returns a copy taken under the lock, which later changes by the daemon don't reach. An unknown
  // key throws from at().
  config::Connection Stored(const std::string& key = kInvite) {
    std::shared_lock l(*config_->ConnectionsMu);
    return config_->Connections.at(key);
  }
  size_t Posts() {
    size_t n = 0;
    // Counts the requests that open an exchange; the polls that follow are GETs on a longer path
    // and stay out.
    for (const auto& r : cloud->Requests()) n += r.method == "POST" && r.path == "/wayspan";
    return n;
  }

  static FakeCloud* cloud;
  static peerlink::wayspan::testing::StunResponder* stun;
  // A member of the fixture, so it is installed before SetUp creates the manager and restored
  // after TearDown has finished.
  TunnelRunner runner_;
  std::unique_ptr<lab::ConsoleSim> console_;
  std::string consoleSecret_ = "session-console-secret";
  std::mutex mu_;
  std::vector<peerlink::wayspan::Peer> peers_;
  std::vector<std::string> sessionSecrets_;
};
FakeCloud* SessionTest::cloud = nullptr;
peerlink::wayspan::testing::StunResponder* SessionTest::stun = nullptr;

TEST_F(SessionTest, OnBringsTheTunnelUpAndStopWayspanTakesItDown) {
  AddConsole();
  StatsQueue stats(10);
  config::ConnectionStatus status;
  // Kept to show at the end that StopWayspan cancels this very context and puts another in its
  // place.
  Context before = wayspan_->Ctx();
  ASSERT_FALSE(wayspan_->On({kInvite}, &status, stats)) << log_->All();
  EXPECT_EQ(status.InvitationSecret, kInvite);
  EXPECT_EQ(status.State, config::kConnectionStateEstablished);
  EXPECT_EQ(console_->Paths(), 1);

  // The connection holds this session's values; the tunnel's file was owner-only, listened on
  // the path's port and named the console's end of it.
  config::Connection c = Stored();
  // A single secret means that a single peer was made, so the comparison below is with the session
  // that connected.
  ASSERT_EQ(sessionSecrets_.size(), 1u);
  EXPECT_EQ(c.SessionSecret, sessionSecrets_[0]);
  EXPECT_EQ(c.UdpEchoAddr, "127.0.0.1");
  EXPECT_EQ(c.UdpEchoPort, console_->EchoPort());
  EXPECT_EQ(c.TunnelAddr, "127.0.0.1");
  EXPECT_EQ(config_->ClientIP, "127.0.0.2");
  EXPECT_EQ(runner_.Mode(), 0600u);
  std::string conf = runner_.Config();
  // The client address stands bare and the console's tunnel address carries the mask; the tabs and
  // the line end are part of the match.
  EXPECT_NE(conf.find("\t\tAddress = 127.0.0.2, 127.0.0.1/24\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("\t\tEndpoint = 127.0.0.1:"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("ListenPort = 0\n"), std::string::npos) << conf;
  // Still there because the delayed removal waits 60 s after the tunnel is up.
  EXPECT_TRUE(std::filesystem::exists(wayspan_->WgConfigPath()));

  // The echo through the "tunnel" brings growing counters.
  auto [wait, done] = WithTimeout(Context::Background(), 15s);
  // The two declarators are evaluated in order, so first holds the earlier record. The 15 s of the
  // context cover both together.
  auto first = stats.Recv(wait), second = stats.Recv(wait);
  done();
  ASSERT_TRUE(first && second) << log_->All();
  // Matches the runner's first transfer query, which shows that no record was lost or sent twice
  // before it.
  EXPECT_EQ(*first, (util::ConnectionStatistics{kInvite, 1000, 500}));
  EXPECT_EQ(*second, (util::ConnectionStatistics{kInvite, 2000, 1000}));
  EXPECT_GE(console_->Echoed(), 2);

  wayspan_->StopWayspan();
  EXPECT_FALSE(runner_.Installed());
  c = Stored();
  EXPECT_EQ(c.State, config::kConnectionStateVoid);
  EXPECT_EQ(c.Statistics.Rx, 0);
  EXPECT_TRUE(c.SessionSecret.empty());
  EXPECT_TRUE(c.Active) << "the active flag stays";
  EXPECT_FALSE(std::filesystem::exists(wayspan_->WgConfigPath())) << "the key file is gone";
  EXPECT_TRUE(before.Err());
  EXPECT_FALSE(wayspan_->Ctx().Err()) << "a fresh session context";
}

TEST_F(SessionTest, OnForAnUnknownConsoleStartsNothing) {
  config::ConnectionStatus status;
  // No console was added, so On fails while activating the connection, before it starts the
  // connect task. The empty cloud, runner and peer lists below confirm this, and the status stays
  // as it was passed in.
  Error e = wayspan_->On({kInvite}, &status, StatsQueue());
  EXPECT_EQ(e.Message(), "WAYSPAN_CONNECTION_NOT_FOUND");
  EXPECT_TRUE(status.InvitationSecret.empty());
  EXPECT_TRUE(cloud->Requests().empty());
  EXPECT_TRUE(runner_.Calls().empty());
  EXPECT_TRUE(peers_.empty());
}

TEST_F(SessionTest, RefusingAndSlowConsolesAnswerTheirIds) {
  AddConsole();
  struct Case {
    std::string control, limitMs, error;
  } cases[] = {
      {"refuse", "20000", "WAYSPAN_ICE_CONFIG_FAILED"},
      {"slow 30000", "800", "WAYSPAN_CONNECTION_TIMEOUT"},
  };
  for (const auto& c : cases) {
    // The refusal is a final answer and ends the ICE step with its error. The slow console would
    // take 30 s, so On's own limit of 800 ms comes first.
    Control(c.control);
    setenv("SERVICE_WAYSPAN_ON_TIMEOUT", c.limitMs.c_str(), 1);
    config::ConnectionStatus status;
    Error e = wayspan_->On({kInvite}, &status, StatsQueue(10));
    EXPECT_EQ(e.Message(), c.error) << c.control;
    EXPECT_EQ(status.State, config::kConnectionStateVoid) << c.control;
    // On sets the void state before it saves, so the file must show it although On failed.
    auto saved = ReadFile(config_->SavePath);
    ASSERT_TRUE(saved.ok());
    EXPECT_NE(saved->find(R"("state": "connection.state.void")"), std::string::npos);
    // The API stops the session after a failed On: the connect task ends with it.
    auto start = std::chrono::steady_clock::now();
    // Also prepares the next case: it ends the task that On left behind and gives the session a
    // new context.
    wayspan_->StopWayspan();
    // Long before the slow console's 30 s: the stop ended the connect task.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.control;
    EXPECT_FALSE(runner_.Installed());
  }
}

TEST_F(SessionTest, AConsoleHandingOutTheGatewaysAddressGetsNoTunnel) {
  // The gateway as the client address, the LAN's upper half as the tunnel network.
  AddConsole([](lab::ConsoleSimOptions& o) {
    o.clientIp = "198.18.0.1";
    o.clientTunnelAddr = "198.18.0.200";
    o.tunnelMask = 25;
  });
  config::ConnectionStatus status;
  Error e = wayspan_->On({kInvite}, &status, StatsQueue(10));
  EXPECT_EQ(e.Message(), "WAYSPAN_WG_START_FAILED");
  EXPECT_EQ(status.State, config::kConnectionStateVoid);
  std::vector<std::string> refusals;
  for (const auto& line : log_->Lines())
    if (line.find("refusing the console's tunnel addresses") != std::string::npos)
      refusals.push_back(line);
  ASSERT_EQ(refusals.size(), 1u) << log_->All();
  EXPECT_NE(refusals[0].find("198.18.0.1 overlaps this machine's 198.18.0.10/24"),
            std::string::npos)
      << refusals[0];
  // The address check comes before the installation, so the runner was never given a
  // configuration.
  EXPECT_TRUE(runner_.Config().empty()) << "no tunnel was installed";
  EXPECT_FALSE(std::filesystem::exists(wayspan_->WgConfigPath()));
  wayspan_->StopWayspan();
}

TEST_F(SessionTest, FailedConnectExchangeClosesThePeer) {
  AddConsole();
  cloud->Reset();
  // The ICE request passes; the CONNECT request is refused.
  ASSERT_TRUE(cloud->Behave(
      R"({"method":"POST","path":"^/wayspan$","action":"status","status":500,"skip":1})"));
  config::ConnectionStatus status;
  Error e = wayspan_->On({kInvite}, &status, StatsQueue());
  // The connect exchange hands the cloud's status on as it is. The same 500 on the ICE request
  // would have come back as WAYSPAN_ICE_CONFIG_FAILED.
  EXPECT_EQ(e.Message(), "unexpected HTTP code 500 Internal Server Error");
  ASSERT_EQ(peers_.size(), 1u);
  // The handler never ran, so the guard in handleConnect was the one to close the peer.
  EXPECT_TRUE(peers_[0].WaitTasks(5s)) << "the peer was closed";
  EXPECT_EQ(Stored().State, config::kConnectionStateVoid);
  wayspan_->StopWayspan();
}

TEST_F(SessionTest, OnlyAnAccountConsoleGetsAFreshSecretWhenTheCloudRefusesItsToken) {
  // Two stored consoles with a secret the cloud does not know: one from the account, one by
  // invitation.
  for (const auto& [key, source] :
       {std::pair<std::string, std::string>{"device-account", "console.source.sso"},
        {kInvite, "console.source.invitation"}}) {
    config::Connection c;
    ASSERT_FALSE(c.SetSecret("stale-secret", *secrets_->EncryptionKey()));
    c.Console.InvitationSecret = key;
    c.Console.Source = source;
    config_->Connections[key] = c;
  }
  struct Case {
    std::string key;
    bool retried;
  } cases[] = {{"device-account", true}, {kInvite, false}};
  for (const auto& c : cases) {
    // Cleared for each case, so the searches below see only the lines of this key.
    log_->Clear();
    config::ConnectionStatus status;
    Error e = wayspan_->On({c.key}, &status, StatsQueue());
    EXPECT_EQ(e.Message(), "WAYSPAN_CONNECTION_NOT_FOUND") << c.key;
    bool retry = log_->All().find("cached SSO secret rejected by cloud, requesting a fresh one") !=
                 std::string::npos;
    EXPECT_EQ(retry, c.retried) << c.key;
    // Not signed in, the fresh exchange fails and the first answer stands.
    EXPECT_EQ(log_->All().find("failed to refresh SSO secret") != std::string::npos, c.retried);
    EXPECT_EQ(Stored(c.key).Secret.empty(), c.retried) << "the stale secret is dropped";
    wayspan_->StopWayspan();
  }
  // The account console's second try ends at the secret exchange, before another ICE request goes
  // out; otherwise there would be three.
  EXPECT_EQ(Posts(), 2u) << "one ICE request each";
}

TEST_F(SessionTest, OffAndStopWithoutASession) {
  config::Connection c;
  // Set by hand to look like a session left over from an earlier run, so that each reset below has
  // something to change.
  c.State = std::string(config::kConnectionStateEstablished);
  c.StateChangedAt = 7;
  c.SessionSecret = "left";
  c.Statistics = {kInvite, 5, 6};
  c.Active = true;
  config_->Connections[kInvite] = c;
  config::ConnectionStatus status;
  // Having no tunnel to take down is not an error.
  EXPECT_FALSE(wayspan_->Off(&status));
  EXPECT_EQ(status.InvitationSecret, kInvite);
  EXPECT_EQ(status.State, config::kConnectionStateVoid);
  config::Connection after = Stored();
  EXPECT_EQ(after.Statistics.Rx, 0);
  EXPECT_EQ(after.Statistics.Tx, 0);
  EXPECT_TRUE(after.SessionSecret.empty());
  EXPECT_EQ(after.StateChangedAt, 7) << "set directly, the change time stays";

  // Two stops in a row: each cancels the context it finds and leaves a usable one, so stopping
  // twice does no harm.
  Context first = wayspan_->Ctx();
  wayspan_->StopWayspan();
  Context second = wayspan_->Ctx();
  wayspan_->StopWayspan();
  EXPECT_TRUE(first.Err());
  EXPECT_TRUE(second.Err());
  EXPECT_FALSE(wayspan_->Ctx().Err());
  EXPECT_TRUE(runner_.Calls().empty()) << "no tunnel was ever made: nothing to remove";
}

}  // namespace
}  // namespace tv::wayspan
