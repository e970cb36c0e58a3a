#include "io/command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::util {
namespace {

// Signal 0 delivers nothing and only asks whether the process exists. The state is the third field
// of the stat line; reading by blanks works as long as the program's name contains none, as with
// sh and sleep.
bool Gone(pid_t pid) {
  // Dead, or a zombie waiting for its reaper.
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidf, comm, state;
  stat >> pidf >> comm >> state;
  return state == "Z";
}

TEST(StartCommand, OutcomesOfARun) {
  auto missing = StartCommand(seconds(5), {"tv-no-such-program"});
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(missing.error.Message(),
            "exec: \"tv-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(missing.out, "");

  auto failed = StartCommand(seconds(5), {"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(failed.error.Message(), "exit status 3");
  EXPECT_EQ(failed.out, "out\n");
  EXPECT_EQ(failed.err, "err\n");

  // The shell form joins the words into one line; the argument form passes each word as is.
  EXPECT_EQ(StartCommand(seconds(5), {"echo", "a;", "echo", "b"}, true).out, "a\nb\n");
  EXPECT_EQ(StartCommand(seconds(5), {"echo", "a;", "echo", "b"}).out, "a; echo b\n");
  auto ok = StartCommand(seconds(5), {"printf", "%s", "$(id)"});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.out, "$(id)") << "arguments never pass through a shell";
}

TEST(StartCommand, StandInsBesideTheServiceComeBeforePath) {
  testkit::TempDir dir("tv-standin");
  const std::string& folder = dir.path();
  EXPECT_NE(StandInFolder().find("/wincmd"), std::string::npos) << "default: beside the program";
  {
    std::ofstream(folder + "/echo") << "#!/bin/sh\nprintf 'stand-in %s' \"$*\"\n";
    std::ofstream(folder + "/printf") << "#!/bin/sh\nexit 9\n";  // not executable: skipped
  }
  chmod((folder + "/echo").c_str(), 0755);
  SetStandInFolder(folder);
  EXPECT_EQ(StartCommand(seconds(5), {"echo", "wlan", "show"}).out, "stand-in wlan show");
  auto path = StartCommand(seconds(5), {"printf", "%s", "from PATH"});
  EXPECT_FALSE(path.error) << path.error.Message();
  EXPECT_EQ(path.out, "from PATH");
  EXPECT_EQ(StartCommand(seconds(5), {"/bin/echo", "x"}).out, "x\n") << "a path is taken as given";
  SetStandInFolder("");
  EXPECT_EQ(StartCommand(seconds(5), {"echo", "y"}).out, "y\n");
}

// The shell writes the pid of its background sleep first and its own second, the order in which
// they are read back. Both sleeps last 30 seconds, so returning within 10 shows that the call
// waited for neither.
TEST(StartCommand, TimeOutKillsTheWholeProcessGroup) {
  testkit::TempDir dir("tv-cmd");
  std::string pids = dir / "pids";
  auto start = std::chrono::steady_clock::now();
  auto r = StartCommand(milliseconds(300), {"sh", "-c",
                                            "sleep 30 & echo $! > " + pids + "; echo $$ >> " +
                                                pids + "; echo partial; sleep 30"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_TRUE(r.error.Is(ErrCommandTimedOut())) << r.error.Message();
  EXPECT_EQ(r.out, "") << "a killed command reports no output";
  std::ifstream in(pids);
  pid_t grandchild = 0, child = 0;
  in >> grandchild >> child;
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(child, 0);
  // The call reaps only the shell. The background sleep is left to another reaper, so its end may
  // show a little later, or as a zombie.
  testkit::WaitUntil([&] { return Gone(child) && Gone(grandchild); });
  EXPECT_TRUE(Gone(child));
  EXPECT_TRUE(Gone(grandchild));
}

}  // namespace
}  // namespace tv::util
