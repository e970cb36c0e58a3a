// The VPN manager's tunnel pieces against the real WireGuard stand-ins (wireguard-go, wg) inside
// a lab namespace. Run by tunnel_lab_test.sh in pc, never by itself:
//
//   tunnel_probe                 the test cases below
//   tunnel_probe leave N         installs N tunnels, prints their names, then waits to be killed
//
// Environment: TV_TUNNEL_BASE (the service's base folder, with WireGuard/ in it), TV_CONSOLE_NS
// and TV_CONSOLE_IF (the console's namespace and WireGuard interface in wan), TV_CONSOLE_PUB
// (its public key), TV_CONSOLE_ENDPOINT (its address:port), TIVORAN_SERVICE_STATE.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/wayspan/wayspan.h"
#include "io/command.h"
#include "kit/env.h"
#include "kit/files.h"
#include "kit/json.h"
#include "kit/strings.h"
#include "kit/testing/process.h"
#include "kit/testing/wait.h"

namespace tv::wayspan {
namespace {

// Output and exit status of a shell line.
std::pair<int, std::string> Shell(const std::string& line) {
  // stderr is folded into the output, so a failed command's own words reach the test's message.
  auto run = tv::testkit::RunTool(line + " 2>&1");
  return {run.status, run.out};
}

// One VPN manager over the lab's base folder. The configuration gets a save path but is not loaded
// here, so the tunnel's values come from Up and the environment.
struct Manager {
  Manager() {
    std::string base = GetEnvOr("TV_TUNNEL_BASE", "");
    config = std::make_shared<config::Config>();
    config->SavePath = base + "/service.json";
    secrets = std::make_shared<secrets::Secrets>(
        config, [] { return Result<std::string>(std::string("lab-machine-guid")); });
    (void)secrets->LoadSecrets();
    auto [ctx, cancel] = WithCancel(Context::Background());
    wayspan =
        std::make_unique<Wayspan>(config, secrets, base + "/WireGuard/wireguard.exe",
                                  base + "/WireGuard/wg.exe", base + "/utun.conf", ctx, cancel);
  }
  // A tunnel to the lab's console on `port`; the console learns this side's key first, as the
  // CONNECT exchange tells it.
  Error Up(int port, const std::string& client_ip, std::string* private_key = nullptr) {
    auto keys = newWgKeys();
    if (!keys) return keys.error();
    auto [code, out] = Shell("ip netns exec " + GetEnvOr("TV_CONSOLE_NS", "") + " wg set " +
                             GetEnvOr("TV_CONSOLE_IF", "") + " peer " + keys->publicKey +
                             " allowed-ips " + client_ip + "/32,198.18.201.0/24");
    if (code != 0) return NewError("console peer: " + out);
    auto values = validateWgValues(client_ip, "198.18.201.2", 24, {"198.18.0.1"},
                                   GetEnvOr("TV_CONSOLE_PUB", ""));
    if (!values) return values.error();
    auto endpoint = peerlink::stun::UDPAddr::Parse(GetEnvOr("TV_CONSOLE_ENDPOINT", ""));
    // Tunnels that are up together need different ports here, as each binds its own UDP socket in
    // the same namespace.
    peerlink::stun::UDPAddr local{{198, 18, 0, 10}, uint16_t(port)};
    if (Error e =
            wayspan->createWireguard(local, *endpoint, "", values->serverKey, keys->privateKey,
                                     values->addresses, values->dns, wireguardAllowedIPs))
      return e;
    // Written only on success; after an error the caller's string is unchanged.
    if (private_key) *private_key = keys->privateKey;
    return {};
  }
  // Trimmed so that a listing compares equal to a bare name, or to "" when no interface is left.
  // An error text from wg lands in the same string and fails such a comparison.
  std::string Wg(const std::string& args) {
    return std::string(
        Trim(Shell(GetEnvOr("TV_TUNNEL_BASE", "") + "/WireGuard/wg.exe " + args).second));
  }

  std::shared_ptr<config::Config> config;
  std::shared_ptr<secrets::Secrets> secrets;
  std::unique_ptr<Wayspan> wayspan;
};

class TunnelLab : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but GoogleTest still calls TearDown, which must
  // therefore cope with log_ being null.
  void SetUp() override {
    if (GetEnvOr("TV_CONSOLE_NS", "").empty())
      GTEST_SKIP() << "run by tunnel_lab_test.sh in the lab";
    log_ = std::make_shared<logger::CaptureLogger>();
    logger::SetActive(log_);
  }
  void TearDown() override { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }
  std::shared_ptr<logger::CaptureLogger> log_;
};

TEST_F(TunnelLab, InstallStateTrafficAndVerifiedRemoval) {
  Manager m;
  std::string private_key;
  ASSERT_FALSE(m.Up(51820, "198.18.200.2", &private_key));
  // Read while the tunnel is up, because the checks after the removal still need both.
  std::string name = m.wayspan->WgConfigName(), path = m.wayspan->WgConfigPath();
  EXPECT_EQ(*m.wayspan->checkWindowsServiceState(name), "RUNNING");
  EXPECT_TRUE(m.wayspan->isWindowsServiceActive());
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(m.Wg("show interfaces"), name);

  auto [ping, out] = Shell("ping -c 2 -W 2 198.18.201.1");
  EXPECT_EQ(ping, 0) << out;
  // wg prints one line per peer: its public key, the bytes received and the bytes sent. The ping
  // before it makes both counters more than zero.
  std::string transfer = m.Wg("show " + name + " transfer");
  std::istringstream fields(transfer);
  std::string key;
  long long rx = 0, tx = 0;
  ASSERT_TRUE(fields >> key >> rx >> tx) << transfer;
  EXPECT_EQ(key, GetEnvOr("TV_CONSOLE_PUB", ""));
  EXPECT_GT(rx, 0);
  EXPECT_GT(tx, 0);

  // The file goes once the tunnel is up; the tunnel stays.
  m.wayspan->SafeRemoveConfigurationFile(std::chrono::seconds(10), 5);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Shell("ping -c 1 -W 2 198.18.201.1").first, 0);

  // An Error converts to true when something failed, so ASSERT_FALSE means success. Passing false
  // asks for the removal.
  ASSERT_FALSE(m.wayspan->runWireguard(false));
  EXPECT_EQ(*m.wayspan->checkWindowsServiceState(name), "NOT_FOUND");
  EXPECT_EQ(if_nametoindex(name.c_str()), 0u) << "the interface is gone";
  EXPECT_EQ(m.Wg("show interfaces"), "");
  // A plain text search: "lookup 51820" matches as well as "lookup 5", so a rule left for any
  // table whose number starts with 5 fails the test.
  EXPECT_EQ(Shell("ip rule show").second.find("lookup 5"), std::string::npos)
      << Shell("ip rule show").second;
  // With the interface already gone the wait has to notice at once instead of sitting out a
  // timeout.
  auto start = std::chrono::steady_clock::now();
  m.wayspan->waitForInterfaceCleanup();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(log_->All().find(private_key), std::string::npos);
  for (const auto& f :
       std::filesystem::directory_iterator(GetEnvOr("TIVORAN_SERVICE_STATE", "") + "/wireguard"))
    EXPECT_EQ(ReadFile(f.path()).value_or("").find(private_key), std::string::npos) << f.path();
}

// The pid the service manager recorded for a tunnel service.
struct ServiceRecord {
  int64_t pid = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("pid", &ServiceRecord::pid));
  }
};
// Gives 0 when the record is missing or does not decode, so a caller has to rule out 0 before
// using the pid.
int64_t ServicePid(const std::string& name) {
  ServiceRecord r;
  if (json::Decode(
          ReadFile(GetEnvOr("TIVORAN_SERVICE_STATE", "") + "/WireGuardTunnel$" + name + ".json")
              .value_or(""),
          r))
    return 0;
  return r.pid;
}

TEST_F(TunnelLab, RemovalThatTheTunnelRefuses) {
  Manager m;
  // Set before Up so that the processes it starts inherit both. The refusal is cleared right
  // after, ahead of the assertion, so a failed start does not pass it on to later tests; the
  // running tunnel keeps its own copy.
  setenv("TIVORAN_WG_REFUSE_STOP", "1", 1);
  setenv("TIVORAN_WG_STOP_WAIT_MS", "300", 1);
  Error up = m.Up(51822, "198.18.200.3");
  unsetenv("TIVORAN_WG_REFUSE_STOP");
  ASSERT_FALSE(up) << up.Message();
  std::string name = m.wayspan->WgConfigName();

  auto start = std::chrono::steady_clock::now();
  Error e = m.wayspan->runWireguard(false);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.Message(),
            "failed to uninstall after 5 attempts: uninstall command failed: exit status 1 "
            "(output: The service did not respond to the start or control request in a timely "
            "fashion.\n)");
  EXPECT_GE(took, std::chrono::seconds(4)) << "four pauses of a second";
  EXPECT_LT(took, std::chrono::seconds(15));
  // A service stuck in STOP_PENDING still counts as active.
  EXPECT_EQ(*m.wayspan->checkWindowsServiceState(name), "STOP_PENDING");
  EXPECT_TRUE(m.wayspan->isWindowsServiceActive());
  EXPECT_NE(if_nametoindex(name.c_str()), 0u) << "the refused tunnel is still there";

  // Once its process is gone, the removal goes through.
  int64_t pid = ServicePid(name);
  // kill with pid 0 would signal the probe's own process group, so the test stops here if no pid
  // was recorded.
  ASSERT_GT(pid, 0);
  kill(pid_t(pid), SIGKILL);
  unsetenv("TIVORAN_WG_STOP_WAIT_MS");
  ASSERT_FALSE(m.wayspan->runWireguard(false));
  EXPECT_EQ(*m.wayspan->checkWindowsServiceState(name), "NOT_FOUND");
  // The kernel may drop the interface a moment after the process dies. The wait's result is
  // ignored because the next line judges the outcome.
  tv::testkit::WaitUntil([&] { return if_nametoindex(name.c_str()) == 0; });
  EXPECT_EQ(if_nametoindex(name.c_str()), 0u);
  m.wayspan->SafeRemoveConfigurationFile(std::chrono::seconds(2), 1);
}

// N tunnels, as a run that crashes with its tunnels up leaves them.
int Leave(int n) {
  // One Manager installs all the tunnels, so each name is read straight after its Up, before the
  // next one takes its place. For n = 3 the ports are 51830 to 51832 and the client addresses end
  // in 10 to 12.
  Manager m;
  for (int i = 0; i < n; ++i) {
    if (Error e = m.Up(51830 + i, "198.18.200." + std::to_string(10 + i))) {
      std::cerr << "tunnel " << i << ": " << e.Message() << "\n";
      return 1;
    }
    // endl flushes, so a script reading through a pipe has each name even if the process is killed
    // outright.
    std::cout << m.wayspan->WgConfigName() << std::endl;
  }
  std::cout << "ready" << std::endl;
  // Sleeps until a signal comes. One that kills the process runs no destructors, so nothing here
  // tidies the tunnels away.
  pause();
  return 0;
}

}  // namespace
}  // namespace tv::wayspan

int main(int argc, char** argv) {
  // Handled before GoogleTest sees the arguments. A count that is not a number becomes 0: no
  // tunnel is installed, and "ready" is still printed.
  if (argc == 3 && std::string(argv[1]) == "leave") return tv::wayspan::Leave(std::atoi(argv[2]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
