/*
 * Runs the handshake against real Unix sockets in a temporary directory and checks token texts,
 * retries and the choice of path. A small server thread plays the service, and the environment is
 * a map that tests may change between runs. The waits are recorded instead of slept, so the retry
 * schedule can be compared exactly and without delay.
 */
#include "commands/daemon_handshake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

namespace tivoran::shell {
namespace {

namespace fs = std::filesystem;

// A token socket that answers every client with `content` and closes.
class TokenServer {
 public:
  TokenServer(const std::string& path, std::string content, bool listening = true)
      : content_(std::move(content)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // bind has already created the file, so a connect finds it but is refused. No thread is
    // started in this case.
    if (!listening) return;  // a socket file nobody accepts on: connections are refused
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // The shutdown in the destructor makes a blocked accept fail, which ends the thread so
        // that it can be joined.
        if (c < 0) return;
        (void)!::write(c, content_.data(), content_.size());
        ::close(c);
      }
    });
  }
  ~TokenServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread uses content_ and fd_, so it must have ended before the members are destroyed.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string content_;
  int fd_ = -1;
  std::thread thread_;
};

class HandshakeTest : public ::testing::Test {
 protected:
  HandshakeTest() {
    // The process id keeps test processes that run at the same time apart; leftovers of an earlier
    // process with the same id are removed first.
    dir_ = fs::temp_directory_path() / ("handshake-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "auth.sock").string();
    env_["TIVORAN_AUTH_SOCKET"] = path_;
  }
  ~HandshakeTest() override { fs::remove_all(dir_); }

  platform::Getenv getenv() {
    // Looks the name up at each call, so a change to env_ takes effect at the next attempt.
    return [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
  }

  // Runs the command with waits that only record their length; `beforeWait` runs before
  // the task that follows wait number n (1-based).
  Answer run(std::function<void(int)> beforeWait = {}) {
    std::optional<Answer> answer;
    int answers = 0;
    Delay delay = [&](std::chrono::milliseconds ms, std::function<void()> task) {
      waits_.push_back(ms.count());
      if (beforeWait) beforeWait(static_cast<int>(waits_.size()));
      // Running the task at once nests the next attempt inside this call, so all attempts are over
      // when daemonHandshake returns and the locals captured by reference are still alive.
      task();
    };
    daemonHandshake(getenv(), delay, [&](Answer a) {
      ++answers;
      answer = std::move(a);
    });
    EXPECT_EQ(answers, 1);
    return answer.value_or(Answer{});
  }

  fs::path dir_;
  std::string path_;
  std::map<std::string, std::string> env_;
  std::vector<long> waits_;
};

TEST_F(HandshakeTest, TokenTexts) {
  const std::string token(64, 'a');
  struct Case {
    std::string content;
    bool ok;
    std::string value;
  };
  // An empty or blank stream counts as success with an empty token, and the content is not checked
  // for the shape of a token. The last case sends 70000 bytes, more than the 65536 allowed.
  const Case cases[] = {
      {token, true, token},
      {token + "\n", true, token},
      {" \t" + token + "\r\n ", true, token},
      // Unicode white space: ideographic space, no-break space, line separator.
      {"\u3000" + token + "\u00a0\u2028", true, token},
      {"", true, ""},
      {"  \n", true, ""},
      {"not a token at all", true, "not a token at all"},
      {token + "\xff", false, "failed to read daemon token: stream did not contain valid UTF-8"},
      {"\xc0\xaf", false, "failed to read daemon token: stream did not contain valid UTF-8"},
      {std::string(70000, 'x'), false,
       "failed to read daemon token: the token is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The previous server leaves its socket file behind, and bind fails on an existing path.
    fs::remove(path_);
    TokenServer server(path_, c.content);
    Answer a = run();
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.value);
  }
  // No case waited, so read failures were answered without a retry.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(HandshakeTest, ThreeOpensThenTheLastFailure) {
  // Nothing exists at the path yet, so every open fails; three opens have two waits between them.
  Answer a = run();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "failed to open daemon auth pipe: No such file or directory (os error 2)");
  EXPECT_EQ(waits_, (std::vector<long>{600, 900}));

  // waits_ grows over all runs of a test, so it is emptied before the second count.
  waits_.clear();
  TokenServer refusing(path_, "", /*listening=*/false);
  a = run();
  EXPECT_EQ(a.value, "failed to open daemon auth pipe: Connection refused (os error 111)");
  EXPECT_EQ(waits_.size(), 2u);
}

TEST_F(HandshakeTest, ServiceComesUpBetweenAttempts) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::optional<TokenServer> server;
  // The server starts during the first wait, so the second open succeeds and the 900 ms wait never
  // happens. The optional outside the callback keeps it running until the test ends.
  Answer a = run([&](int wait) {
    if (wait == 1) server.emplace(path_, token);
  });
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, token);
  EXPECT_EQ(waits_, std::vector<long>{600});
}

TEST_F(HandshakeTest, SocketPath) {
  EXPECT_EQ(authSocketPath(getenv()), path_);
  env_["TIVORAN_AUTH_SOCKET"] = "";
  EXPECT_EQ(authSocketPath(getenv()), "/run/tivoran-desktop/auth.sock");
  // A lone 0xff byte is never valid UTF-8, so the default path is used, just as for an empty or
  // unset value.
  env_["TIVORAN_AUTH_SOCKET"] = "/tmp/\xff.sock";
  EXPECT_EQ(authSocketPath(getenv()), "/run/tivoran-desktop/auth.sock");
  env_.erase("TIVORAN_AUTH_SOCKET");
  EXPECT_EQ(authSocketPath(getenv()), "/run/tivoran-desktop/auth.sock");
  // Used as it stands: a path too long for a socket address is an open failure.
  env_["TIVORAN_AUTH_SOCKET"] = "/" + std::string(200, 'x');
  EXPECT_EQ(run().value, "failed to open daemon auth pipe: File name too long (os error 36)");
}

TEST(Utf8, TrimsUnicodeSpace) {
  // The bytes c2 85 are U+0085, a white space character of two bytes; the space between the
  // letters stays.
  EXPECT_EQ(trimUnicodeSpace("\xc2\x85 a b\t"), "a b");
  EXPECT_EQ(trimUnicodeSpace("\xe3\x80\x80"), "");
}

}  // namespace
}  // namespace tivoran::shell
