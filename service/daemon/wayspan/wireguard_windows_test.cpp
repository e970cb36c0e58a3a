// The tunnel service's install, removal, state and the sweep, against scripted command answers
// on a clock that runs by itself.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "daemon/wayspan/test_util.h"

namespace tv::wayspan {
namespace {

using testing::Failed;
using testing::Ok;
using testing::ScMissing;
using testing::ScState;

// Gives the tests a manager whose commands are answered by a script and whose pauses advance a
// test clock. MakeTunnel must run before the strings below are used; until then they are empty.
class TunnelServiceTest : public testing::WayspanTest {
 protected:
  // A tunnel's file made by the manager; its name and commands for the script.
  void MakeTunnel() {
    // CreateWgConfigFile returns an Error, so false means success. The name is read back
    // afterwards because the manager has none before the file is made.
    ASSERT_FALSE(wayspan_->CreateWgConfigFile("text"));
    name_ = wayspan_->WgConfigName();
    // The script finds answers by the full command line, so these strings must match what the
    // manager runs, down to the spaces.
    query_ = "sc query WireGuardTunnel$" + name_;
    install_ = "wireguard.exe /installtunnelservice " + wayspan_->WgConfigPath();
    remove_ = "wireguard.exe /uninstalltunnelservice " + name_;
  }
  void Touch(const std::string& file) { std::ofstream(base_ / file) << "x"; }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(base_))
      names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string name_, query_, install_, remove_;
};

TEST_F(TunnelServiceTest, ServiceStates) {
  MakeTunnel();
  // Exactly one of the two strings is filled in a case: a state for a readable answer, an error
  // for a failed query. The STOPPED case also holds START_PENDING and NOT_STOPPABLE, to show that
  // list order decides and that a partial word does not match.
  struct Case {
    util::CommandResult answer;
    std::string state, error;
  } cases[] = {
      {ScMissing(), "NOT_FOUND", ""},
      {Failed("OpenService FAILED: The specified service does not exist"), "NOT_FOUND", ""},
      {Failed("[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n", "exit status 5"), "",
       "failed to query service state: exit status 5"},
      {ScState(name_, "RUNNING"), "RUNNING", ""},
      {Ok("STATE : 1  STOPPED \r\n (NOT_STOPPABLE)\r\nSTART_PENDING"), "STOPPED", ""},
      {ScState(name_, "START_PENDING"), "START_PENDING", ""},
      {ScState(name_, "STOP_PENDING"), "STOP_PENDING", ""},
      {ScState(name_, "PAUSED"), "UNKNOWN", ""},
      {Ok(""), "UNKNOWN", ""},
  };
  for (const auto& c : cases) {
    // Each case replaces the answer to the same command, so a case does not see the one before it.
    runner_.On(query_, {c.answer});
    auto s = wayspan_->checkWindowsServiceState(name_);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().Message();
      EXPECT_EQ(*s, c.state) << c.answer.out;
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), c.error);
    }
  }
  auto empty = wayspan_->checkWindowsServiceState("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "empty service name");
  // Nine cases make nine commands; a tenth would mean that the empty name had reached sc.
  EXPECT_EQ(runner_.Calls().size(), std::size(cases)) << "an empty name runs nothing";

  // Active: running or on its way; not: stopped, missing, unreadable.
  const std::pair<util::CommandResult, bool> active[] = {
      {ScState(name_, "RUNNING"), true},
      {ScState(name_, "START_PENDING"), true},
      {ScState(name_, "STOP_PENDING"), true},
      {ScState(name_, "STOPPED"), false},
      {ScMissing(), false},
      {Failed("Access is denied."), false},
  };
  // The same query, now reduced to yes or no. An unreadable state gives no here, though
  // checkWindowsServiceState reports it as an error.
  for (const auto& [answer, want] : active) {
    runner_.On(query_, {answer});
    EXPECT_EQ(wayspan_->isWindowsServiceActive(), want) << answer.out;
  }
}

TEST_F(TunnelServiceTest, Install) {
  MakeTunnel();
  // In the third case the command fails while the service runs: the command's error wins and the
  // state does not rescue it. In the last one the query's error carries both prefixes, one from
  // each method it passed through.
  struct Case {
    util::CommandResult install, query;
    std::string error;
  } cases[] = {
      {Ok(), ScState(name_, "RUNNING"), ""},
      {Ok(), ScState(name_, "START_PENDING"), ""},
      {Failed("Tunnel already installed and running"), ScState(name_, "RUNNING"),
       "failed to install WireGuard service: exit status 1"},
      {Ok(), ScMissing(), "service was not created after installation command"},
      {Ok(), Failed("Access is denied.", "exit status 5"),
       "failed to verify service installation: failed to query service state: exit status 5"},
  };
  for (const auto& c : cases) {
    runner_.On(install_, {c.install});
    runner_.On(query_, {c.query});
    // An Error without a failure has an empty message, so one comparison serves both the good and
    // the bad cases.
    EXPECT_EQ(wayspan_->runWireguard(true).Message(), c.error);
  }
  EXPECT_TRUE(Logged("INFO: ✓ WireGuard service installed successfully, state: START_PENDING"));
}

TEST_F(TunnelServiceTest, RemovalNeedsNoNameAndSkipsAMissingService) {
  // No tunnel has been made yet, so the name is empty and the removal ends before any command,
  // even the state query.
  EXPECT_FALSE(wayspan_->runWireguard(false));
  EXPECT_TRUE(runner_.Calls().empty());
  EXPECT_TRUE(Logged("DEBUG: No service name configured, skipping uninstall"));

  MakeTunnel();
  runner_.On(query_, {ScMissing()});
  EXPECT_FALSE(wayspan_->runWireguard(false));
  // The missing service is seen in the first query, so the uninstall command is never run.
  EXPECT_EQ(runner_.Count(remove_), 0u);
  EXPECT_TRUE(Logged("INFO: WireGuard service not found, nothing to uninstall"));
}

TEST_F(TunnelServiceTest, RemovalVerifiedAfterARetry) {
  MakeTunnel();
  // Initial state; gone neither after the first command nor 10 s later; gone after the second.
  std::vector<util::CommandResult> states(1 + 20, ScState(name_, "STOP_PENDING"));
  // The 22nd answer. The first goes to the initial check and the next 20 to the polls of the first
  // attempt, every 500 ms for 10 s, so this one meets the first poll after the second command.
  states.push_back(ScMissing());
  runner_.On(query_, states);
  runner_.On(remove_, {Ok("removed")});
  TimePoint start = auto_.clock.Now();
  EXPECT_FALSE(wayspan_->runWireguard(false));
  EXPECT_EQ(runner_.Count(remove_), 2u);
  // The second attempt adds no time of its own, because its first poll already finds the service
  // gone.
  EXPECT_EQ(auto_.Since(start), std::chrono::seconds(11)) << "10 s of polling, 1 s of pause";
  EXPECT_TRUE(Logged("WARNING: Service still exists after uninstall command (attempt 1)"));
  EXPECT_TRUE(Logged("INFO: Retry attempt 2/5 after 1s delay"));
  EXPECT_TRUE(Logged("INFO: ✓ WireGuard service successfully uninstalled and verified"));
}

// A tunnel that stays after every removal command is given up after five attempts of 10 s of
// polling each and four pauses of 1 s.
TEST_F(TunnelServiceTest, RemovalThatNeverTakesEffect) {
  MakeTunnel();
  runner_.On(query_, {ScState(name_, "RUNNING")});
  // The command reports success every time, so the final error must come from the verification and
  // not from the command.
  runner_.On(remove_, {Ok()});
  TimePoint start = auto_.clock.Now();
  Error e = wayspan_->runWireguard(false);
  EXPECT_EQ(e.Message(), "failed to verify service removal after 5 attempts");
  EXPECT_EQ(auto_.Since(start), std::chrono::seconds(54));
  EXPECT_EQ(runner_.Count(remove_), 5u);
  EXPECT_TRUE(Logged("WARNING: Timeout waiting for service WireGuardTunnel$" + name_ + " removal"));
}

TEST_F(TunnelServiceTest, RemovalThatTheTunnelRefuses) {
  MakeTunnel();
  // The state query fails as well, which shows that an unreadable initial state does not stop the
  // removal.
  runner_.On(query_, {Failed("Access is denied.", "exit status 5")});
  runner_.On(remove_, {Failed("The service did not respond to the start or control request in "
                              "a timely fashion.")});
  TimePoint start = auto_.clock.Now();
  Error e = wayspan_->runWireguard(false);
  EXPECT_EQ(e.Message(),
            "failed to uninstall after 5 attempts: uninstall command failed: exit status 1 "
            "(output: The service did not respond to the start or control request in a timely "
            "fashion.)");
  // Four pauses of 1 s and no polling, since a refused command goes straight to the next attempt.
  EXPECT_EQ(auto_.Since(start), std::chrono::seconds(4));
  EXPECT_EQ(runner_.Count(remove_), 5u);
  EXPECT_TRUE(
      Logged("WARNING: Failed to check initial service state: failed to query service state: exit "
             "status 5"));
  EXPECT_TRUE(Logged("INFO: Uninstalling WireGuard service (current state: UNKNOWN)"));
  EXPECT_TRUE(Logged(
      "WARNING: Uninstall command failed (attempt 5): uninstall command failed: exit status 1 "
      "(output: The service did not respond to the start or control request in a timely "
      "fashion.)"));
}

// Covers three ways out of the wait: no name, an interface released in time and the timeout.
TEST_F(TunnelServiceTest, InterfaceWait) {
  wayspan_->waitForInterfaceCleanup();
  EXPECT_TRUE(Logged("DEBUG: No WireGuard interface name set; skipping cleanup wait"));

  MakeTunnel();
  // Active at 0 and at 100 ms, gone at 200 ms. STOP_PENDING in the middle shows that a stopping
  // service is still waited for.
  runner_.On(query_, {ScState(name_, "RUNNING"), ScState(name_, "STOP_PENDING"), ScMissing()});
  TimePoint start = auto_.clock.Now();
  wayspan_->waitForInterfaceCleanup();
  EXPECT_EQ(auto_.Since(start), std::chrono::milliseconds(200));
  EXPECT_TRUE(Logged("DEBUG: Interface " + name_ + " is free and ready for reuse"));

  // The single answer serves every query from here on, so the wait runs to its limit of 2 s.
  runner_.On(query_, {ScState(name_, "RUNNING")});
  start = auto_.clock.Now();
  wayspan_->waitForInterfaceCleanup();
  EXPECT_EQ(auto_.Since(start), std::chrono::seconds(2));
  EXPECT_TRUE(Logged("WARNING: Interface " + name_ + " still active after 2s timeout"));
}

// Before a tunnel is made the path already points to utun.conf in the base directory, so this call
// reaches the check for a missing file and not the one for an empty path.
TEST_F(TunnelServiceTest, FileRemoval) {
  // Nothing to remove before the first tunnel's file exists.
  wayspan_->SafeRemoveConfigurationFile(std::chrono::seconds(5), 3);
  EXPECT_TRUE(
      Logged("DEBUG: Configuration file does not exist: " + (base_ / "utun.conf").string()));

  // Held open by another process: here that does not keep it.
  MakeTunnel();
  std::string path = wayspan_->WgConfigPath();
  // On a POSIX system an open descriptor does not prevent unlink: the name goes at once and the
  // data lives on until the close.
  int held = open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // With one attempt allowed, the first removal has to succeed.
  wayspan_->SafeRemoveConfigurationFile(std::chrono::seconds(2), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  close(held);
  EXPECT_TRUE(Logged("INFO: ✓ Configuration file removed successfully"));
}

// Windows refuses to open or delete a file that WireGuard still holds: the removal tries again
// once a second within its limit and its attempts.
TEST_F(TunnelServiceTest, FileHeldBySharingViolation) {
  // The text is what makes this a lock error: isFileLockError searches the message for phrases
  // such as "being used by another process".
  const Error violation = NewError(
      "remove: The process cannot access the file because it is being used by another process.");
  // The two counts say how many of the first opens or removals are refused. A locked open is
  // followed by a pause even on the last attempt, a refused removal is not: three attempts take 3
  // s in the third case and 2 s in the last.
  struct Case {
    int locked_opens, locked_removes;
    Duration limit;
    int attempts;
    bool removed;
    Duration took;
  } cases[] = {
      {2, 0, std::chrono::seconds(10), 5, true, std::chrono::seconds(2)},
      {0, 1, std::chrono::seconds(10), 3, true, std::chrono::seconds(1)},
      {9, 0, std::chrono::seconds(10), 3, false, std::chrono::seconds(3)},
      {9, 0, std::chrono::milliseconds(2500), 5, false, std::chrono::seconds(3)},
      {0, 9, std::chrono::seconds(10), 3, false, std::chrono::seconds(2)},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since an earlier case may have removed the file.
    MakeTunnel();
    int opens = c.locked_opens, removes = c.locked_removes;
    FileOps system = SystemFileOps();
    wayspan_->fileOps.openForWriting = [&](const std::string& p) -> Error {
      // A count of 2 refuses the calls made at 2 and 1 and passes the third on to the real
      // operation. The counter goes on below zero, which still means not refused.
      return opens-- > 0 ? violation : system.openForWriting(p);
    };
    wayspan_->fileOps.remove = [&](const std::string& p) -> Error {
      return removes-- > 0 ? violation : system.remove(p);
    };
    TimePoint start = auto_.clock.Now();
    wayspan_->SafeRemoveConfigurationFile(c.limit, c.attempts);
    EXPECT_EQ(std::filesystem::exists(wayspan_->WgConfigPath()), !c.removed);
    // In the fourth case the attempts fall at 0, 1 and 2 s; the last pause ends at 3 s, past the
    // 2.5 s limit, with two of the five attempts unused.
    EXPECT_EQ(auto_.Since(start), c.took) << c.locked_opens << " " << c.locked_removes;
    // The lambdas hold references to variables of this loop pass, so they must be replaced before
    // the pass ends.
    wayspan_->fileOps = SystemFileOps();
  }
  EXPECT_TRUE(Logged("DEBUG: Config file is locked (attempt 2/5), waiting..."));
  EXPECT_TRUE(Logged("WARNING: File is locked (attempt 3/3): " + violation.Message()));
  EXPECT_TRUE(
      Logged("ERROR: Failed to remove configuration file after 5 attempts within 2.5s timeout"));
}

// The mixed upper and lower case shows that the match ignores case. The second list holds ordinary
// file errors, which must not be taken for a lock.
TEST(FileLockError, Texts) {
  EXPECT_FALSE(isFileLockError(Error()));
  for (const char* text :
       {"The process cannot access the file because it is being used by another process.",
        "SHARING VIOLATION", "file is Locked", "resource in use"})
    EXPECT_TRUE(isFileLockError(NewError(text))) << text;
  for (const char* text : {"no such file or directory", "permission denied", "is a directory"})
    EXPECT_FALSE(isFileLockError(NewError(text))) << text;
}

// The listing command of the sweep, exactly as the script has to see it.
const char* kList =
    "powershell -NoProfile -Command Get-Service -Name 'WireGuardTunnel$*' -ErrorAction "
    "SilentlyContinue | Select-Object -ExpandProperty Name";

TEST_F(TunnelServiceTest, SweepTakesOnlyThisServicesNames) {
  // The raw listing mixes line ends, spaces around a name, a bare prefix and a line without the
  // prefix. The last two must be dropped, as they name no tunnel.
  runner_.On(kList, {Ok("WireGuardTunnel$wgtvr0a1b2c3d\r\nWireGuardTunnel$office\r\n"
                        "WireGuardTunnel$\r\n  WireGuardTunnel$wgtvr00000001  \r\nsomething\r\n"
                        "WireGuardTunnel$wgtvr0A1B2C3D\r\n")});
  // The listing returns foreign tunnels such as office too; choosing which ones to remove is left
  // to the sweep.
  EXPECT_EQ(
      wayspan_->listWgTunnelServices(),
      (std::vector<std::string>{"wgtvr0a1b2c3d", "office", "wgtvr00000001", "wgtvr0A1B2C3D"}));
  // Only these two names have wgtvr followed by eight lowercase hexadecimal digits, so only they
  // get answers for an uninstall and a query.
  for (const char* name : {"wgtvr0a1b2c3d", "wgtvr00000001"}) {
    runner_.On(std::string("wireguard.exe /uninstalltunnelservice ") + name, {Ok()});
    runner_.On(std::string("sc query WireGuardTunnel$") + name, {ScMissing()});
  }
  // The first two must go. The others each miss the pattern in one way: another name, seven
  // digits, letters that are not hexadecimal, capitals or a further ending.
  for (const char* file :
       {"wgtvr0a1b2c3d.conf", "wgtvr00000001.conf", "utun.conf", "wgtvr0a1b2c3.conf",
        "wgtvrZZZZZZZZ.conf", "wgtvr0A1B2C3D.conf", "wgtvr0a1b2c3d.conf.bak", "office.conf"})
    Touch(file);
  // The name fits the pattern, but it is a directory, so the sweep must leave it.
  std::filesystem::create_directory(base_ / "wgtvr11111111.conf");

  wayspan_->SweepOrphanedTunnels();
  EXPECT_EQ(runner_.Count("wireguard.exe /uninstalltunnelservice wgtvr0a1b2c3d"), 1u);
  EXPECT_EQ(runner_.Count("wireguard.exe /uninstalltunnelservice wgtvr00000001"), 1u);
  for (const char* other : {"office", "wgtvr0A1B2C3D"})
    EXPECT_EQ(runner_.Count(std::string("wireguard.exe /uninstalltunnelservice ") + other), 0u);
  // The whole directory is compared, so a file removed by mistake shows up as well as one left
  // behind.
  EXPECT_EQ(Files(), (std::vector<std::string>{"office.conf", "utun.conf", "wgtvr0A1B2C3D.conf",
                                               "wgtvr0a1b2c3.conf", "wgtvr0a1b2c3d.conf.bak",
                                               "wgtvr11111111.conf", "wgtvrZZZZZZZZ.conf"}));
  EXPECT_TRUE(Logged(
      "INFO: Orphan sweep: uninstalling leftover tunnel service WireGuardTunnel$wgtvr0a1b2c3d"));
  EXPECT_TRUE(Logged("INFO: Orphan sweep: tunnel service WireGuardTunnel$wgtvr0a1b2c3d removed"));
  EXPECT_TRUE(Logged("INFO: Orphan sweep: removed leftover config " +
                     (base_ / "wgtvr0a1b2c3d.conf").string()));
}

TEST_F(TunnelServiceTest, SweepSparesTheCurrentTunnelAndReportsFailures) {
  MakeTunnel();
  // Both names fit the pattern; what spares the first is that it is the manager's own tunnel.
  runner_.On(kList, {Ok("WireGuardTunnel$" + name_ + "\r\nWireGuardTunnel$wgtvr0a1b2c3d\r\n")});
  runner_.On("wireguard.exe /uninstalltunnelservice wgtvr0a1b2c3d",
             {Failed("access denied"), Ok()});
  // The leftover service stays running, so no uninstall can be verified.
  runner_.On("sc query WireGuardTunnel$wgtvr0a1b2c3d", {ScState("wgtvr0a1b2c3d", "RUNNING")});
  TimePoint start = auto_.clock.Now();
  wayspan_->SweepOrphanedTunnels();
  EXPECT_EQ(runner_.Count(remove_), 0u);
  // The first command is refused at once. The second and third succeed but are each followed by 10
  // s of vain polling, with a pause of 1 s before each: 1 + 10 + 1 + 10 = 22 s.
  EXPECT_EQ(runner_.Count("wireguard.exe /uninstalltunnelservice wgtvr0a1b2c3d"), 3u);
  EXPECT_EQ(auto_.Since(start), std::chrono::seconds(22)) << "2 pauses, 2 waits of 10 s";
  EXPECT_TRUE(
      Logged("WARNING: Orphan sweep: uninstall attempt 1 for wgtvr0a1b2c3d failed: exit status 1 "
             "(output: access denied)"));
  EXPECT_TRUE(
      Logged("WARNING: Orphan sweep: failed to remove WireGuardTunnel$wgtvr0a1b2c3d: "
             "service still present after uninstall"));
  // The name check has to protect the file as well as the service, since the sweep deletes files
  // by the same pattern.
  EXPECT_TRUE(std::filesystem::exists(wayspan_->WgConfigPath())) << "the current tunnel's file";

  // A listing that fails sweeps no service, but the files still go.
  runner_.On(kList, {Failed("", "exit status 1")});
  // No listed service belongs to this file, so its removal shows that the file sweep does not
  // depend on the listing.
  Touch("wgtvr22222222.conf");
  wayspan_->SweepOrphanedTunnels();
  EXPECT_FALSE(std::filesystem::exists(base_ / "wgtvr22222222.conf"));
  EXPECT_TRUE(Logged("DEBUG: Orphan sweep: listing WireGuard services failed: exit status 1"));
}

}  // namespace
}  // namespace tv::wayspan
