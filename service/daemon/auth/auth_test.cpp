/*
 * Tests the token's form and check, and the pipe that delivers it. The pipe tests run the real
 * server thread on a socket in a temporary directory and wait on Ready before they read. A fake
 * clock drives the retries, child processes act as other users, and a capturing logger shows what
 * was written.
 */
#include "daemon/auth/auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "daemon/logger/log.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::auth {
namespace {

namespace fs = std::filesystem;

// Keeps each line in memory. The authenticator's thread writes while the test reads, so both sides
// take `mu`, and Lines returns a copy.
class CaptureLogger : public logger::Logger {
 public:
  tv::Error Log(logger::Level level, std::string_view m) override {
    std::lock_guard l(mu);
    lines.emplace_back(level, std::string(m));
    return {};
  }
  tv::Error Close() override { return {}; }
  std::vector<std::pair<logger::Level, std::string>> Lines() {
    std::lock_guard l(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::pair<logger::Level, std::string>> lines;
};

using testkit::ReadPipe;
using testkit::TempDir;

TEST(AuthenticatorTest, TokenIs64LowerHexAndNewEachTime) {
  auto a = Authenticator::New();
  auto b = Authenticator::New();
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string& t = (*a)->token();
  ASSERT_EQ(t.size(), 64u);
  for (char c : t) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << t;
  EXPECT_NE(t, (*b)->token());
}

TEST(AuthenticatorTest, Valid) {
  const std::string t = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  auto a = Authenticator::WithToken(t);
  std::string changed = t;
  // Same length as the token and different only at index 40, so only the byte comparison can
  // refuse it.
  changed[40] = 'x';
  // "Bearer" without its space is not the prefix, so it is compared as a token of six characters.
  // With two spaces, one stays in front of the token and makes it 65 long.
  struct Case {
    std::string presented;
    bool want;
  } cases[] = {
      {"Bearer " + t, true},
      {t, true},
      {"bearer " + t, false},
      {"Bearer  " + t, false},
      {"BEARER " + t, false},
      {t + "0", false},
      {t.substr(0, 63), false},
      {changed, false},
      {"", false},
      {"Bearer ", false},
      {"Bearer", false},
  };
  for (const auto& c : cases) EXPECT_EQ(a->Valid(c.presented), c.want) << c.presented;
  EXPECT_FALSE(Authenticator::WithToken("")->Valid("Bearer x"));
  EXPECT_FALSE(Authenticator::WithToken("")->Valid(""));
}

TEST(AuthenticatorTest, RetriesUntilAConsoleUserAppearsAndWarnsOnce) {
  auto capture = std::make_shared<CaptureLogger>();
  auto previous = logger::Active();
  logger::SetActive(capture);
  TempDir dir;
  const std::string path = dir.path() + "/run/auth.sock";

  FakeClock clock;
  std::atomic<int> attempts{0};
  Options opt;
  opt.console_user = [&]() -> Result<uid_t> {
    // The first two attempts fail and the third names this process's own user, so that ReadPipe
    // below is let in.
    if (++attempts < 3) return NewError("no active console session");
    return getuid();
  };
  auto a = Authenticator::WithToken(std::string(64, 'a'), opt);
  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  a->Serve(ctx, path);

  for (int i = 0; i < 2; ++i) {
    // The task must already be in its retry sleep; advancing the clock earlier would start the 30
    // seconds late and the counts below would not hold.
    ASSERT_TRUE(clock.WaitForTimers(1));
    bool closed = false;
    // An open, empty channel and a closed one both give no value, so the `closed` flag is needed
    // to tell them apart.
    EXPECT_FALSE(a->Ready().TryRecv(&closed).has_value() || closed)
        << "ready before the pipe serves";
    // At 29 seconds nothing may have happened yet; the one second after that completes the
    // interval and lets the next attempt run.
    clock.Advance(std::chrono::seconds(29));
    EXPECT_EQ(attempts.load(), i + 1);
    clock.Advance(std::chrono::seconds(1));
  }
  EXPECT_FALSE(a->Ready().Recv().has_value());  // closed: the pipe serves
  EXPECT_EQ(attempts.load(), 3);
  // Read twice, since the token goes to each client that connects and is not used up by the first.
  EXPECT_EQ(ReadPipe(path), std::string(64, 'a'));
  EXPECT_EQ(ReadPipe(path), std::string(64, 'a'));

  int warnings = 0;
  bool listening = false;
  for (auto& [level, text] : capture->Lines()) {
    if (level == logger::Level::kWarning) {
      ++warnings;
      EXPECT_NE(text.find("no active console session"), std::string::npos) << text;
    }
    listening |= text == "daemon auth listening on " + path;
    EXPECT_EQ(text.find(std::string(64, 'a')), std::string::npos) << "token logged";
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(listening);
  cancel();
  // Destroying the authenticator joins its threads while `attempts`, which its callback refers to,
  // and the capturing logger are still in place.
  a.reset();
  logger::SetActive(previous);
}

TEST(AuthenticatorTest, OnlyRootAndTheConsoleUserGetTheToken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another uid";
  TempDir dir;
  // The other uids must be able to pass through this directory to reach the pipe.
  chmod(dir.path().c_str(), 0755);
  const std::string path = dir.path() + "/pipe/auth.sock";
  Options opt;
  opt.console_user = []() -> Result<uid_t> { return 4242; };
  auto log = std::make_shared<CaptureLogger>();
  logger::SetActive(log);
  auto a = Authenticator::WithToken(std::string(64, 'b'), opt);
  a->Serve(Context::Background(), path);
  a->Ready().Recv();

  // Each uid reads the pipe in a child process of its own.
  auto read_as = [&](uid_t uid) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    // The child changes all three of its uids, since the server judges a client by the uid of its
    // connection. It leaves through _exit so that the test program's exit handlers do not run a
    // second time.
    if (pid == 0) {
      close(fds[0]);
      if (setresuid(uid, uid, uid) != 0) _exit(2);
      std::string got = ReadPipe(path);
      (void)!write(fds[1], got.data(), got.size());
      _exit(0);
    }
    // The parent has to close its copy of the write end, or the read loop would never see the end
    // of the data.
    close(fds[1]);
    std::string out;
    char buf[128];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
      out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
  };
  EXPECT_EQ(read_as(0), std::string(64, 'b'));
  EXPECT_EQ(read_as(4242), std::string(64, 'b'));
  // Neither root nor the console user: the connection yields no bytes.
  EXPECT_EQ(read_as(4243), "");
  // A flood of refused clients writes a burst of lines, not one line each.
  for (int i = 0; i < 60; ++i) read_as(4244);
  size_t refusals = 0;
  for (const auto& [level, line] : log->Lines())
    refusals += line.rfind("auth: refused client with uid", 0) == 0;
  // 61 clients were refused in all, the one above and 60 here. At least one line must show it, and
  // the throttle must hold back 21 or more.
  EXPECT_GE(refusals, 1u);
  EXPECT_LE(refusals, 40u);
  a.reset();
  logger::SetActive(std::make_shared<logger::StdOutLogger>(7));
}

}  // namespace
}  // namespace tv::auth
