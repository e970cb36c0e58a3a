#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <thread>

namespace tivoran::platform {
namespace {

// The lock is per process: the other instance is a child of the test.
class SingleInstanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "single_instance_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }

  // Runs `body` in a child (forked from the test's one thread); finish() returns what it
  // wrote to its pipe once it has ended.
  struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::string finish() {
      std::string got;
      char buf[256];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return got;
    }
  };
  template <class F>
  static Child startChild(F body, bool killed = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string out = body();
      (void)!::write(fds[1], out.data(), out.size());
      if (killed) ::raise(SIGKILL);
      ::_exit(0);
    }
    ::close(fds[1]);
    return Child{pid, fds[0]};
  }

  // Runs the event loop until `done` or 5 s.
  template <class F>
  static bool spin(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }

  static std::string roleName(SingleInstance::Role r) {
    return r == SingleInstance::Role::First    ? "first"
           : r == SingleInstance::Role::Second ? "second"
                                               : "unknown";
  }

  QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, SecondStartFindsTheFirstAndHandsOver) {
  SingleInstance first(dir_.path(), "app");
  ASSERT_EQ(first.claim(), SingleInstance::Role::First);
  ASSERT_EQ(first.listen(), "");
  std::vector<Handover> received;
  QObject::connect(&first, &SingleInstance::secondInstance,
                   [&](const Handover& h) { received.push_back(h); });

  // The child claims as a second start would and hands over while the test's loop serves.
  const std::string socket = first.socketPath().toStdString();
  Child child = startChild([&] {
    SingleInstance second(dir_.path(), "app");
    const std::string role = roleName(second.claim());
    const std::string sent =
        sendHandover(socket, encodeHandover({{"/bin/app", "tivoran-desktop-dl://x"}, "/w"}).line,
                     std::chrono::seconds(5));
    return role + "|" + sent;
  });
  ASSERT_TRUE(spin([&] { return !received.empty(); }));
  EXPECT_EQ(child.finish(), "second|");
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/bin/app", "tivoran-desktop-dl://x"}));
  EXPECT_EQ(received[0].cwd, "/w");
}

TEST_F(SingleInstanceTest, LockOfAKilledFirstInstanceIsTakenOver) {
  // A first instance that is killed leaves its lock file and its socket behind.
  const std::string childRole = startChild(
                                    [&] {
                                      auto* first = new SingleInstance(dir_.path(), "app");
                                      const SingleInstance::Role r = first->claim();
                                      first->listen();
                                      return roleName(r);
                                    },
                                    /*killed=*/true)
                                    .finish();
  ASSERT_EQ(childRole, "first");
  ASSERT_TRUE(QFile::exists(dir_.filePath("app.lock")));

  SingleInstance next(dir_.path(), "app");
  EXPECT_EQ(next.claim(), SingleInstance::Role::First);
  EXPECT_EQ(next.listen(), "") << "the stale socket is replaced";
  // Without the lock, nobody else's socket is touched.
  SingleInstance other(dir_.path(), "app");
  EXPECT_EQ(other.listen(), "the lock is not held");
  EXPECT_TRUE(QFile::exists(next.socketPath()));
}

TEST_F(SingleInstanceTest, ServerDropsWhatIsNoHandover) {
  SingleInstance first(dir_.path(), "app");
  ASSERT_EQ(first.claim(), SingleInstance::Role::First);
  ASSERT_EQ(first.listen(), "");
  int handed = 0;
  QObject::connect(&first, &SingleInstance::secondInstance, [&](const Handover&) { ++handed; });
  const std::string path = first.socketPath().toStdString();

  // Each client runs on a thread; the result is what it read before the server closed.
  auto client = [path](std::string send, bool halfClose) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    (void)!::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
    if (halfClose) ::shutdown(fd, SHUT_WR);
    char c;
    const bool closed = ::recv(fd, &c, 1, 0) <= 0;  // the server ends it
    ::close(fd);
    return closed;
  };
  std::vector<std::thread> threads;
  std::atomic<int> closed{0};
  const std::string cases[] = {
      "garbage\n",                               // not JSON
      "{\"args\":[],\"cwd\":\"/\"}\n",           // no program
      std::string(kMaxHandoverBytes + 10, 'x'),  // no line within the bound
      "{\"args\":[\"/p\"],\"cwd\":\"/\"}",       // no line end before the close
  };
  for (const std::string& c : cases) {
    threads.emplace_back([&, c] { closed += client(c, true) ? 1 : 0; });
  }
  // A client that sends nothing and keeps the connection is dropped after the time-out.
  threads.emplace_back([&] { closed += client("", false) ? 1 : 0; });
  ASSERT_TRUE(spin([&] { return closed.load() == 5; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(handed, 0);
}

}  // namespace
}  // namespace tivoran::platform
