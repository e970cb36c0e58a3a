// The protocol against a real TURN server (coturn) that the test starts on 127.0.0.1 with
// long-term credentials. The server is the test's own process: a free loopback port, a
// configuration in a temporary folder, no CLI, stopped by its process id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/context.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"
#include "peer-link/wayspan/protocol.h"
#include "peer-link/wayspan/socket.h"
#include "peer-link/wayspan/test_util.h"

namespace tv::peerlink::wayspan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTurnServer = "/usr/bin/turnserver";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "wonderland-test-only";
constexpr const char* kWrongPassword = "not-the-password";
constexpr const char* kRealm = "lab.test";

// coturn cannot report a port the system picked: the test picks one that was free a moment ago,
// and a server that finds it taken after all exits, which StartServer sees and retries.
UDPAddr FreeLoopbackPort() {
  int probe = *ListenUDP(*UDPAddr::Parse("127.0.0.1:0"), nullptr);
  UDPAddr a = *LocalAddr(probe);
  close(probe);
  return a;
}

class Coturn {
 public:
  explicit Coturn(std::vector<std::string> extra) {
    addr_ = FreeLoopbackPort();
    std::ofstream(dir_ / "turnserver.conf") << "# written by the peer-link test\n";
    std::vector<std::string> args = {
        kTurnServer,
        "-c",
        (dir_ / "turnserver.conf").string(),
        "--listening-ip",
        "127.0.0.1",
        "--listening-port",
        std::to_string(addr_.port),
        "--relay-ip",
        "127.0.0.1",
        "--min-port",
        "40000",
        "--max-port",
        "40999",
        "--no-cli",
        "--no-tcp",
        "--no-tls",
        "--no-dtls",
        "--no-rfc5780",
        "--no-multicast-peers",
        "--lt-cred-mech",
        "--user",
        std::string(kUser) + ":" + kPassword,
        "--realm",
        kRealm,
        "--userdb",
        (dir_ / "turndb").string(),
        "--pidfile",
        (dir_ / "turnserver.pid").string(),
        "--log-file",
        (dir_ / "turnserver.log").string(),
        "--simple-log",
        "--no-stdout-log",
        "--verbose",
    };
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kTurnServer, argv.data());
      _exit(127);
    }
  }

  ~Coturn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (testkit::WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s))
        pid_ = -1;
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }

  // Waits until the server answers a Binding request (any answer).
  bool Ready() {
    testing::FakeServer probe;
    stun::Message m;
    m.transaction_id = stun::NewTransactionID();
    if (Error e = m.Build({stun::kBindingRequest})) {
      ADD_FAILURE() << e.Message();
      return false;
    }
    for (int i = 0; i < 100; ++i) {
      if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      probe.Send(m.raw, addr_);
      if (probe.Recv(100)) return true;
    }
    return false;
  }

  const UDPAddr& addr() const { return addr_; }
  std::string Log() const {
    std::ifstream in(dir_ / "turnserver.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testkit::TempDir tmp_{"peerlink-coturn"};
  fs::path dir_ = tmp_.path();
  UDPAddr addr_;
  pid_t pid_ = -1;
};

class CoturnTest : public ::testing::Test {
 protected:
  void StartServer(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(fs::exists(kTurnServer)) << "coturn is not installed: run scripts/deps.sh";
    for (int attempt = 0; attempt < 3; ++attempt) {
      server_ = std::make_unique<Coturn>(extra);
      if (server_->Ready()) return;
    }
    FAIL() << "turnserver did not start";
  }

  std::shared_ptr<Protocol> NewProto(const std::string& user, const std::string& password) {
    int fd = *ListenUDP(*UDPAddr::Parse("127.0.0.1:0"));
    auto p =
        Protocol::New(fd, StunServer{server_->addr(), Auth{{user.begin(), user.end()}, password}});
    protos_.push_back(p);
    return p;
  }

  void TearDown() override {
    for (auto& p : protos_) {
      p->DeleteRef();
      EXPECT_TRUE(p->ClosedWg().WaitFor(5s));
      EXPECT_TRUE(p->WaitTasks(5s));
    }
    server_.reset();
    // No log line carries a password.
    for (const auto& line : log_.Lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
      EXPECT_EQ(line.find(kWrongPassword), std::string::npos) << line;
    }
  }

  static RequestResult Await(const Chan<RequestResult>& ch) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
    auto r = ch.Recv(ctx);
    cancel();
    return r.value_or(RequestResult{std::nullopt, NewError("no result in time")});
  }

  // A request the way a TURN worker makes it: Allocate for UDP, default realm, 10 attempts.
  RequestResult Allocate(Protocol& p) {
    auto [result, cancel] =
        p.NewRequestEx(server_->addr(), 10, {stun::kAllocateRequest, stun::RequestedTransport(17)});
    return Await(result);
  }

  testing::LogCapture log_;
  std::unique_ptr<Coturn> server_;
  std::vector<std::shared_ptr<Protocol>> protos_;
};

TEST_F(CoturnTest, AllocateIsChallengedThenSucceeds) {
  StartServer();
  // Without credentials the server's 401 comes back as the result, with NONCE and REALM.
  auto anonymous = NewProto("", "");
  auto challenge = Allocate(*anonymous);
  ASSERT_FALSE(challenge.err) << challenge.err.Message();
  ASSERT_TRUE(challenge.msg);
  EXPECT_EQ(challenge.msg->msg.type.cls, stun::MessageClass::kErrorResponse);
  EXPECT_EQ(stun::GetErrorCode(challenge.msg->msg)->code, 401);
  EXPECT_TRUE(challenge.msg->msg.Contains(stun::kAttrNonce));
  EXPECT_EQ(*stun::GetText(challenge.msg->msg, stun::kAttrRealm), kRealm);

  // With credentials the protocol takes the nonce step by itself and the allocation succeeds.
  auto user = NewProto(kUser, kPassword);
  auto r = Allocate(*user);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_TRUE(r.msg);
  EXPECT_EQ(r.msg->msg.type, stun::kAllocateSuccess);
  auto relayed = stun::GetXorAddress(r.msg->msg, stun::kAttrXorRelayedAddress);
  ASSERT_TRUE(relayed.ok());
  EXPECT_EQ(relayed->IPString(), "127.0.0.1");
  EXPECT_GT(stun::GetLifetime(r.msg->msg)->count(), 0);
  EXPECT_TRUE(r.msg->rtt);
  std::string log = server_->Log();
  EXPECT_NE(log.find("user <alice>: incoming packet ALLOCATE processed, success"),
            std::string::npos)
      << log;
}

TEST_F(CoturnTest, SecureStunBindingTakesTheNonceStep) {
  StartServer({"--secure-stun"});
  auto p = NewProto(kUser, kPassword);
  auto [result, cancel] = p->NewRequestEx(server_->addr(), 10, NewBindRequest({}));
  auto r = Await(result);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_TRUE(r.msg);
  EXPECT_EQ(r.msg->msg.type, stun::kBindingSuccess);
  auto mapped = stun::GetXorAddress(r.msg->msg, stun::kAttrXorMappedAddress);
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(*mapped, p->LocalAddr());
  EXPECT_NE(server_->Log().find("error 401"), std::string::npos);
}

TEST_F(CoturnTest, WrongPasswordFailsThisAndEveryLaterTransaction) {
  StartServer();
  auto p = NewProto(kUser, kWrongPassword);
  auto r = Allocate(*p);
  EXPECT_EQ(r.err.Message(), "server authentication failed");
  EXPECT_FALSE(r.msg);
  // This server answers a Binding without credentials, but the socket has given up.
  auto [later, cancel] = p->NewRequestEx(server_->addr(), 10, NewBindRequest({}));
  auto r2 = Await(later);
  EXPECT_TRUE(r2.err.Is(ErrServerAuth())) << r2.err.Message();
}

TEST_F(CoturnTest, StaleNonceIsRenewed) {
  StartServer({"--stale-nonce=1"});
  auto p = NewProto(kUser, kPassword);
  auto r = Allocate(*p);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.msg->msg.type, stun::kAllocateSuccess);
  std::this_thread::sleep_for(2500ms);  // the nonce expires
  auto [refresh, cancel] = p->NewRequestEx(
      server_->addr(), 10, {stun::kRefreshRequest, stun::Lifetime(std::chrono::seconds(600))});
  auto r2 = Await(refresh);
  ASSERT_FALSE(r2.err) << r2.err.Message();
  ASSERT_TRUE(r2.msg);
  EXPECT_EQ(r2.msg->msg.type, stun::kRefreshSuccess);
  // The server's own account: the Refresh met a stale nonce first.
  EXPECT_NE(server_->Log().find("error 438"), std::string::npos);
}

}  // namespace
}  // namespace tv::peerlink::wayspan
