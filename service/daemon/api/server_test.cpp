// The server's connection limits in process, with limits short enough to watch: idle and slow
// connections end, keep-alive works within the idle limit, the connection cap makes room
// without touching a request whose handler is at work, and a body waits for its checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "daemon/api/api_fixture.h"

namespace tv::api {
namespace {

using namespace apitest;

const std::string kHead =
    "Host: 127.0.0.1\r\nX-Tivoran-Client: 1\r\nAuthorization: " + kToken + "\r\n";

// Two routes: a quick GET, and a POST that answers the length of its body and, for the body
// "wait", waits for the test's word first.
class ServerLimits : public ApiFixture {
 protected:
  void ConfigureRoutes(Router& r) override {
    (void)r.Handle("GET", "/secrets/encryption_type", [](const Request&) {
      return Response{200, "ok", {}};
    });
    (void)r.Handle("POST", "/log/", [this](const Request& q) {
      if (q.body() == "wait") {
        waiting_ = true;
        gate_.wait();
      }
      return Response{200, "got " + std::to_string(q.body().size()), {}};
    });
  }
  void TearDown() override {
    release_.set_value();
    ApiFixture::TearDown();
  }

  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(api_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    return fd;
  }
  static void Send(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  // What arrives within `wait`, up to the end of one answer's body ("ok", "got N") or of the
  // connection; "<closed>" marks the end.
  static std::string Receive(int fd, std::chrono::milliseconds wait = 2000ms) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return got + "<closed>";
      got.append(buf, size_t(n));
      size_t head_end = got.find("\r\n\r\n");
      size_t length_at = got.find("Content-Length: ");
      if (head_end != std::string::npos && length_at != std::string::npos &&
          got.size() >= head_end + 4 + std::stoul(got.substr(length_at + 16)))
        return got;
      if (got == "HTTP/1.1 100 Continue\r\n\r\n") return got;
    }
    return got;
  }
  static std::string Body(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? answer : answer.substr(at + 4);
  }

  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  std::atomic<bool> waiting_{false};
};

class ShortLimits : public ServerLimits {
 protected:
  ShortLimits() { options_ = {.idle_timeout = 400ms, .head_timeout = 300ms}; }
};

class SmallCap : public ServerLimits {
 protected:
  SmallCap() { options_ = {.max_connections = 4}; }
};

TEST_F(ShortLimits, KeepAliveWorksWithinTheIdleLimitAndIdleConnectionsEnd) {
  int fd = Connect();
  for (int i = 0; i < 3; ++i) {
    Send(fd, "GET /secrets/encryption_type HTTP/1.1\r\n" + kHead + "\r\n");
    EXPECT_EQ(Body(Receive(fd)), "ok") << "request " << i << " on the same connection";
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_EQ(Receive(fd, 1500ms), "<closed>") << "idle past the limit";
  close(fd);

  int slow = Connect();
  Send(slow, "GET /secrets/encryption_type HTTP/1.1\r\nHost: 127.");
  EXPECT_EQ(Receive(slow, 1500ms), "<closed>") << "a head that does not come in time";
  close(slow);
}

TEST_F(SmallCap, TheCapMakesRoomButSparesAHandlerAtWork) {
  int busy = Connect();
  Send(busy, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 4\r\n\r\nwait");
  ASSERT_TRUE(testkit::WaitUntil([&] { return waiting_.load(); })) << "the handler started";
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(Connect());
  int fresh = Connect();
  Send(fresh, "GET /secrets/encryption_type HTTP/1.1\r\n" + kHead + "\r\n");
  EXPECT_EQ(Body(Receive(fresh)), "ok") << "room made for a new request";
  EXPECT_LE(api_->OpenConnections(), 6u);
  release_.set_value();
  release_ = std::promise<void>();
  EXPECT_EQ(Body(Receive(busy)), "got 4") << "the request at work was not dropped";
  for (int fd : idle) close(fd);
  close(fresh);
  close(busy);
}

TEST_F(ServerLimits, ABodyIsAskedForOnlyOnceItsHeadPassed) {
  int fd = Connect();
  Send(fd, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(Receive(fd), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "hello");
  EXPECT_EQ(Body(Receive(fd)), "got 5");
  close(fd);

  int refused = Connect();
  Send(refused,
       "POST /log/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tivoran-Client: 1\r\n"
       "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  std::string got = Receive(refused);
  EXPECT_EQ(got.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << "no body follows on it";
  close(refused);
}

}  // namespace
}  // namespace tv::api
