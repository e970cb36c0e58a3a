/*
 * Drives the file-backed service manager through its public interface, with a real shell script as
 * the service program. The fixture gives each test its own temporary folder, which holds the
 * manager's state, the script and the file "ran" that the script writes when it starts. The script
 * finds that folder through BASE, so a test that starts it sets BASE before CreateService, which
 * records it with the service. Starting and stopping are observed by polling, since the script
 * runs as a separate process.
 */
#include "platform/svcmgr/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/files.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::platform {
namespace {

class FileServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { mgr_ = NewFileServiceManager(dir_ + "/state"); }
  // Runs after a failed ASSERT too, and before the members are destroyed, so the stop happens
  // while the state folder still exists.
  void TearDown() override {
    // Leave no service behind, whatever the test did.
    for (const char* name : {"svc", "bad", "Tunnel$one"}) {
      // A test creates some of these names at most, so a missing or already stopped service is a
      // normal answer here.
      Error e = mgr_->ControlStop(name);
      if (e && !e.Is(ErrServiceNotActive()) && !e.Is(ErrServiceDoesNotExist()))
        ADD_FAILURE() << "stopping " << name << ": " << e.Message();
    }
  }
  // A service program in a folder whose name holds a blank: it records its arguments and
  // waits for the stop.
  std::string Program() {
    std::string folder = dir_ + "/with blank";
    std::filesystem::create_directories(folder);
    std::string path = folder + "/svc.sh";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable. "exec" turns the shell itself into the sleep, which leaves no
    // child process behind when the service is stopped.
    std::ofstream(path)
        << "#!/bin/sh\necho \"args=$# $* base=$BASE\" > \"$BASE/ran\"\nexec sleep 60\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  // Returns the last state seen, so on a timeout the caller's EXPECT_EQ shows where the service
  // got stuck. A failing query ends the wait early; if none succeeded, the result is kStopPending,
  // which differs from the state the tests wait for.
  ServiceState WaitFor(ServiceState want, const std::string& name = "svc") {
    ServiceState got = ServiceState::kStopPending;
    testkit::WaitUntil([&] {
      auto s = mgr_->QueryState(name);
      if (!s.ok()) return true;
      got = *s;
      return got == want;
    });
    return got;
  }
  // The line the program wrote. Its shell creates the file before it writes the line: wait for
  // the whole line.
  std::string Ran() {
    std::string text;
    testkit::WaitUntil([&] {
      text = ReadFile(dir_ + "/ran").value_or("");
      return !text.empty() && text.back() == '\n';
    });
    // An incomplete line after the wait counts as no output, and the newline of a complete one is
    // cut off.
    return text.empty() || text.back() != '\n' ? "" : text.substr(0, text.size() - 1);
  }
  // The order of these members matters: dir_ is initialised from tmp_, so tmp_ has to be declared
  // first.
  testkit::TempDir tmp_{"tv-svcmgr"};
  std::string dir_ = tmp_.path();
  std::unique_ptr<ServiceManager> mgr_;
};

TEST_F(FileServiceManagerTest, LifeCycle) {
  setenv("BASE", dir_.c_str(), 1);
  ServiceConfig c;
  c.name = "svc";
  c.display_name = "Svc";
  c.executable = "\"" + Program() + "\"";
  ASSERT_FALSE(mgr_->CreateService(c));
  // With BASE gone from this process, the script can get it only from the environment recorded at
  // creation.
  unsetenv("BASE");
  EXPECT_TRUE(mgr_->CreateService(c).Is(ErrServiceExists()));
  ASSERT_FALSE(mgr_->SetRecoveryActions("svc", {{"restart", "30s"}}, 300));

  auto opened = mgr_->OpenService("svc");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->recovery_actions, (std::vector<RecoveryAction>{{"restart", "30s"}}));
  EXPECT_EQ(opened->recovery_reset_seconds, 300);
  EXPECT_EQ(opened->environment["BASE"], dir_)
      << "the installing process's BASE follows the service";

  EXPECT_EQ(*mgr_->QueryState("svc"), ServiceState::kStopped);
  EXPECT_TRUE(mgr_->ControlStop("svc").Is(ErrServiceNotActive()));
  ASSERT_FALSE(mgr_->StartService("svc"));
  EXPECT_EQ(*mgr_->QueryState("svc"), ServiceState::kRunning);
  EXPECT_TRUE(mgr_->StartService("svc").Is(ErrServiceAlreadyRunning()));
  // Two blanks follow "args=0" because "$*" expands to nothing between the two blanks of the
  // script's text.
  EXPECT_EQ(Ran(), "args=0  base=" + dir_);

  ASSERT_FALSE(mgr_->ControlStop("svc"));
  // ControlStop returns before the process has ended, so the test waits for the stopped state
  // before it deletes the service.
  EXPECT_EQ(WaitFor(ServiceState::kStopped), ServiceState::kStopped);

  ASSERT_FALSE(mgr_->DeleteService("svc"));
  EXPECT_TRUE(mgr_->QueryState("svc").error().Is(ErrServiceDoesNotExist()));
  EXPECT_TRUE(mgr_->DeleteService("svc").Is(ErrServiceDoesNotExist()));
}

// Tunnel services: a "$" in the name, recorded arguments, and the listing.
TEST_F(FileServiceManagerTest, ArgumentsAndListing) {
  EXPECT_EQ(*mgr_->ListServices(), std::vector<std::string>{});
  setenv("BASE", dir_.c_str(), 1);
  ServiceConfig c;
  c.name = "Tunnel$one";
  c.executable = "\"" + Program() + "\"";
  // The blank in the second argument checks that arguments stay separate: the script must count 2,
  // where splitting at blanks would give 3.
  c.arguments = {"/tunnelservice", "/tmp/a b.conf"};
  ASSERT_FALSE(mgr_->CreateService(c));
  unsetenv("BASE");
  c.name = "other";
  c.arguments.clear();
  ASSERT_FALSE(mgr_->CreateService(c));
  // Sorting is by byte value: "T" comes before "o", although ignoring case would put "other"
  // first.
  EXPECT_EQ(*mgr_->ListServices(), (std::vector<std::string>{"Tunnel$one", "other"}));

  ASSERT_FALSE(mgr_->StartService("Tunnel$one"));
  EXPECT_EQ(Ran(), "args=2 /tunnelservice /tmp/a b.conf base=" + dir_);
  ASSERT_FALSE(mgr_->ControlStop("Tunnel$one"));
  EXPECT_EQ(WaitFor(ServiceState::kStopped, "Tunnel$one"), ServiceState::kStopped);
  ASSERT_FALSE(mgr_->DeleteService("Tunnel$one"));
  EXPECT_EQ(*mgr_->ListServices(), std::vector<std::string>{"other"});
}

TEST_F(FileServiceManagerTest, FailuresAndEventLogSource) {
  ServiceConfig c;
  c.name = "bad";
  c.executable = dir_ + "/missing";
  // Creation accepts a path that does not exist; the failure appears when the service is started,
  // and its state stays stopped.
  ASSERT_FALSE(mgr_->CreateService(c));
  EXPECT_EQ(mgr_->StartService("bad").Message(),
            "fork/exec " + dir_ + "/missing: No such file or directory");
  EXPECT_EQ(*mgr_->QueryState("bad"), ServiceState::kStopped);

  // An empty name, a name with a slash and a name that begins with a dot must all be refused. An
  // Error counts as true when it holds a failure.
  for (const char* name : {"", "../x", "a/b", ".hidden"}) {
    ServiceConfig odd;
    odd.name = name;
    EXPECT_TRUE(mgr_->CreateService(odd)) << name;
  }

  EventLogSource src{"bad", "Application", "EventCreate", {"error", "warning", "information"}};
  ASSERT_FALSE(mgr_->SetupEventLogSource(src));
  Error again = mgr_->SetupEventLogSource(src);
  EXPECT_TRUE(again.Is(ErrEventLogSourceExists()));
  EXPECT_EQ(again.Message(), src.name + " registry key already exists");
  EXPECT_FALSE(mgr_->RemoveEventLogSource("bad"));
  // The first removal succeeded, so nothing is left and the second one must fail.
  EXPECT_TRUE(mgr_->RemoveEventLogSource("bad"));
}

TEST(ExecutablePath, Quoting) {
  EXPECT_EQ(ExecutablePath("\"/opt/a b/daemon\""), "/opt/a b/daemon");
  EXPECT_EQ(ExecutablePath("/opt/ab/daemon"), "/opt/ab/daemon");
}

}  // namespace
}  // namespace tv::platform
