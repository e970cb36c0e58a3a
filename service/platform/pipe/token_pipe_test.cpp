/*
 * Exercises console user lookup and the listener's handling of its path against real files,
 * folders and sockets. The first test runs a table through ConsoleUser; the others put a path into
 * a known state, call PipeListener::Create and check both the result and what is on disk. Each
 * test makes its own TempDir, so no seat or socket file carries over to the next. The last test
 * needs a second thread, because Accept blocks until Close wakes it.
 */
#include "platform/pipe/token_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

using testkit::TempDir;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(ConsoleUserTest, SeatFileThenSetting) {
  TempDir dir;
  const std::string seat = dir.path() + "/seat0";
  struct Case {
    const char* seat_text;  // nullptr: no seat file
    std::string fallback;
    // Empty means that ConsoleUser must fail.
    std::optional<uid_t> want;
  } cases[] = {
      {"# This is private data.\nACTIVE=c2\nACTIVE_UID=1000\nCAN_GRAPHICAL=1\n", "", 1000},
      {"ACTIVE_UID=1000\n", "77", 1000},
      {"CAN_GRAPHICAL=1\n", "77", std::nullopt},  // a seat without a user: nobody at the console
      {"ACTIVE_UID=x1\n", "", std::nullopt},
      {nullptr, "77", 77},
      {nullptr, "0", 0},
      {nullptr, "", std::nullopt},
      {nullptr, "-1", std::nullopt},
      {nullptr, "12a", std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this a case with a null seat_text would still read the previous case's file and
    // never reach the fallback.
    fs::remove(seat);
    if (c.seat_text) WriteFile(seat, c.seat_text);
    auto got = ConsoleUser({seat, c.fallback});
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "no active console session");
    }
  }
}

TEST(PipeListenerTest, FolderIsMadeOwnerWritableOnly) {
  TempDir dir;
  const std::string path = dir.path() + "/run/auth.sock";
  auto l = PipeListener::Create(path);
  ASSERT_TRUE(l.ok()) << l.error().Message();
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/run").c_str(), &st), 0);
  // The mask drops the file type bits. A umask of 022 leaves 0711 as it is.
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  (*l)->Close();
  EXPECT_FALSE(fs::exists(path)) << "socket file left behind";
}

TEST(PipeListenerTest, RefusesAFolderOthersMayWrite) {
  TempDir dir;
  // Set by chmod, since the umask would filter a mode given to mkdir.
  chmod(dir.path().c_str(), 0777);
  auto l = PipeListener::Create(dir.path() + "/auth.sock");
  ASSERT_FALSE(l.ok());
  EXPECT_NE(l.error().Message().find("writable by nobody else"), std::string::npos)
      << l.error().Message();
}

TEST(PipeListenerTest, LiveServerKeepsThePathStaleSocketIsReplaced) {
  TempDir dir;
  const std::string path = dir.path() + "/auth.sock";
  auto first = PipeListener::Create(path);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The probe's connect succeeds although nobody calls Accept, because the kernel queues it in the
  // listen backlog.
  auto second = PipeListener::Create(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "another server already serves " + path);

  // A socket file nobody accepts on any more, as a crashed run leaves it.
  first->reset();
  // Destroying the first listener removed its file, so the path is free to bind. Bind without
  // listen creates the file, and close leaves it there; connecting to it gives ECONNREFUSED, which
  // Create takes as stale.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
  auto third = PipeListener::Create(path);
  EXPECT_TRUE(third.ok()) << third.error().Message();
}

TEST(PipeListenerTest, NeverRemovesAFileThatIsNotASocket) {
  TempDir dir;
  const std::string path = dir.path() + "/auth.sock";
  WriteFile(path, "keep me");
  auto l = PipeListener::Create(path);
  ASSERT_FALSE(l.ok());
  EXPECT_TRUE(fs::exists(path));
}

TEST(PipeListenerTest, CloseEndsABlockedAccept) {
  TempDir dir;
  auto l = PipeListener::Create(dir.path() + "/auth.sock");
  ASSERT_TRUE(l.ok());
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    tid = gettid();
    EXPECT_FALSE((*l)->Accept().ok());
  });
  // Close must find the thread inside accept4; called earlier, it would only test the closed_
  // check at the top of Accept.
  ASSERT_TRUE(testkit::WaitUntil([&] { return tid && testkit::InSyscall(tid, SYS_accept4); }));
  (*l)->Close();
  t.join();
}

}  // namespace
}  // namespace tv::platform
