/*
 * Tests both ends of the hand-over. The encoding tests pass lines straight from encodeHandover to
 * decodeHandover, stripping the line end that the decoder does not expect. The socket tests run
 * sendHandover against a listener on a thread, which plays the running instance on a socket in a
 * fresh temporary folder.
 */
#include "platform/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tivoran::platform {
namespace {

TEST(Handover, LineRoundTripsAndIsBounded) {
  const Handover h{{"/opt/tivoran-desktop", "tivoran-desktop-dl://a?b=\"c\"\n"}, "/home/u"};
  EncodedHandover e = encodeHandover(h);
  EXPECT_FALSE(e.argumentsDropped);
  ASSERT_EQ(e.line.back(), '\n');
  // The argument above holds a raw newline, which JSON escapes, so the first newline found must be
  // the terminator.
  EXPECT_EQ(e.line.find('\n'), e.line.size() - 1) << "one line, whatever the arguments hold";
  auto back = decodeHandover(std::string_view(e.line).substr(0, e.line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);

  // Bytes that are not UTF-8 cross as U+FFFD.
  e = encodeHandover({{"/p", "a\xff"}, "/"});
  EXPECT_EQ(decodeHandover(e.line.substr(0, e.line.size() - 1))->args[1], "a\xef\xbf\xbd");

  // Too long: only the program's path goes over, and the running side just focuses.
  e = encodeHandover({{"/p", std::string(kMaxHandoverBytes, 'x')}, "/"});
  // The argument alone is 65536 bytes, already the whole bound, so the quotes and keys around it
  // push the line over.
  EXPECT_TRUE(e.argumentsDropped);
  EXPECT_LE(e.line.size(), kMaxHandoverBytes);
  EXPECT_EQ(decodeHandover(e.line.substr(0, e.line.size() - 1))->args,
            std::vector<std::string>{"/p"});
}

TEST(Handover, DecodeRefusesAnythingElse) {
  // Each text breaks one rule: wrong top-level type, missing key, empty list, wrong value type or
  // broken JSON. The last has both keys right, but 1e400 overflows a double, and even in an unused
  // key that must fail the parse.
  for (std::string_view bad :
       {"", "null", "[]", "{}", "{\"args\":[],\"cwd\":\"/\"}", "{\"args\":[\"/p\"]}",
        "{\"args\":\"/p\",\"cwd\":\"/\"}", "{\"args\":[\"/p\",1],\"cwd\":\"/\"}",
        "{\"args\":[\"/p\"],\"cwd\":null}", "{\"args\":[\"/p\"],\"cwd\":\"/\"", "garbage",
        "{\"args\":[\"/p\"],\"cwd\":\"/\",\"n\":1e400}"}) {
    EXPECT_FALSE(decodeHandover(bad)) << bad;
  }
  // This line is well-formed and fails only for its length, so the decoder must hold the bound
  // itself and not rely on the encoder.
  EXPECT_FALSE(
      decodeHandover("{\"args\":[\"" + std::string(kMaxHandoverBytes, 'x') + "\"],\"cwd\":\"/\"}"));
}

// A listener on a temporary socket that plays the running instance.
class HandoverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv_handover_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/s.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int listenNow() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is 30 characters, well inside the 108 bytes Linux gives sun_path.
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }

  // Accepts one connection, reads until the peer half-closes, then closes (or not).
  static std::string serveOne(int listener, bool close) {
    int c = ::accept(listener, nullptr, nullptr);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    if (close) ::close(c);
    return got;
  }

  std::string dir_, path_;
};

TEST_F(HandoverSocket, WaitsForTheListenerThenDeliversAndEndsWhenItCloses) {
  std::string received;
  std::thread server([&] {
    // The running instance starts listening a little after the second start tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int l = listenNow();
    // Written on the server thread and read by the test only after join().
    received = serveOne(l, true);
    ::close(l);
  });
  EXPECT_EQ(sendHandover(path_, "line\n", std::chrono::seconds(5)), "");
  server.join();
  EXPECT_EQ(received, "line\n");
}

TEST_F(HandoverSocket, GivesUpWithoutAListenerOrAnAnswer) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(sendHandover(path_, "line\n", std::chrono::milliseconds(200)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A listener that reads but never closes: the second start does not wait for ever.
  int l = listenNow();
  int held = -1;
  std::thread server([&] {
    held = ::accept(l, nullptr, nullptr);
    char buf[64];
    while (::read(held, buf, sizeof buf) > 0) {
    }
  });
  // The sender's half-close ends the read loop above, so the thread can be joined, but the held
  // descriptor stays open. The sender therefore sees no close and must run into its 300 ms limit.
  EXPECT_EQ(sendHandover(path_, "line\n", std::chrono::milliseconds(300)),
            "timed out waiting for the running instance");
  server.join();
  ::close(held);
  ::close(l);
  // A path of 201 characters does not fit sun_path, so this must come back as an error text.
  EXPECT_NE(sendHandover("/" + std::string(200, 'x'), "l\n", std::chrono::milliseconds(10)), "");
}

}  // namespace
}  // namespace tivoran::platform
