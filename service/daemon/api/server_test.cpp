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

// Ends after its last header's line break and without the blank line, so a request adds either the
// closing "\r\n" or more headers first.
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
      // The flag is raised before the wait, so a test that sees it knows the handler holds its
      // request and stays blocked until release_ is set.
      if (q.body() == "wait") {
        waiting_ = true;
        gate_.wait();
      }
      return Response{200, "got " + std::to_string(q.body().size()), {}};
    });
  }
  void TearDown() override {
    // Lets go of a handler still blocked on gate_ before the base teardown runs. A promise takes
    // one value only, so a test that has set release_ itself must put a new promise in its place,
    // or this call throws.
    release_.set_value();
    ApiFixture::TearDown();
  }

  // The caller owns the descriptor and closes it. A failed connect is recorded as a test failure,
  // but the descriptor is still returned.
  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(api_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    return fd;
  }
  // The server may already have closed its end; MSG_NOSIGNAL turns that into a failed send instead
  // of a SIGPIPE that would kill the test process.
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
      // Short polls bring the loop back to its deadline check even when nothing arrives.
      if (poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      // A read error such as a reset counts as the end too, and bytes that came before it stay in
      // front of the mark.
      if (n <= 0) return got + "<closed>";
      got.append(buf, size_t(n));
      size_t head_end = got.find("\r\n\r\n");
      size_t length_at = got.find("Content-Length: ");
      // The answer is whole once the head, its 4-byte blank line and Content-Length bytes are
      // there. "Content-Length: " has 16 characters, so the number starts at length_at + 16, and
      // stoul stops at the line break: for the body "ok" it gives 2.
      if (head_end != std::string::npos && length_at != std::string::npos &&
          got.size() >= head_end + 4 + std::stoul(got.substr(length_at + 16)))
        return got;
      // An interim answer has no Content-Length, so without this case the loop would run to the
      // deadline.
      if (got == "HTTP/1.1 100 Continue\r\n\r\n") return got;
    }
    // Time ran out: the result may be empty or partial, and the missing "<closed>" tells this
    // apart from a connection that ended.
    return got;
  }
  static std::string Body(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    // Without a complete head the whole text comes back, so a failed comparison shows what did
    // arrive, such as "<closed>".
    return at == std::string::npos ? answer : answer.substr(at + 4);
  }

  std::promise<void> release_;
  // Initialised from release_, which must therefore be declared first. It keeps the state of that
  // first promise: once released the gate stays open, even after release_ is replaced.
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
    // The pause stays under the 400 ms idle limit, so the next request still finds the connection
    // open. After the last one nothing more is sent, and the limit runs out during the Receive
    // below.
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_EQ(Receive(fd, 1500ms), "<closed>") << "idle past the limit";
  close(fd);

  int slow = Connect();
  // The head breaks off inside a header line, so it can never be complete and the 300 ms head
  // limit has to end the connection.
  Send(slow, "GET /secrets/encryption_type HTTP/1.1\r\nHost: 127.");
  EXPECT_EQ(Receive(slow, 1500ms), "<closed>") << "a head that does not come in time";
  close(slow);
}

TEST_F(SmallCap, TheCapMakesRoomButSparesAHandlerAtWork) {
  int busy = Connect();
  Send(busy, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 4\r\n\r\nwait");
  // Opening the others earlier could catch this connection before its handler runs, when it is not
  // yet a request at work.
  ASSERT_TRUE(testkit::WaitUntil([&] { return waiting_.load(); })) << "the handler started";
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(Connect());
  int fresh = Connect();
  Send(fresh, "GET /secrets/encryption_type HTTP/1.1\r\n" + kHead + "\r\n");
  EXPECT_EQ(Body(Receive(fresh)), "ok") << "room made for a new request";
  // With no cap 22 connections would be open here: the busy one, the 20 idle ones and the fresh
  // one.
  EXPECT_LE(api_->OpenConnections(), 6u);
  release_.set_value();
  release_ = std::promise<void>();
  EXPECT_EQ(Body(Receive(busy)), "got 4") << "the request at work was not dropped";
  for (int fd : idle) close(fd);
  close(fresh);
  close(busy);
}

TEST_F(SmallCap, WebSocketsCountUnderTheCapAndTheCurrentClientStays) {
  std::vector<std::unique_ptr<beast::websocket::stream<tcp::socket>>> sockets;
  for (int i = 0; i < 12; ++i) sockets.push_back(Dial());
  // Hub sockets and plain connections are added up because they share the cap of 4. Closing takes
  // its time, so the sum is polled and not read once.
  EXPECT_TRUE(testkit::WaitUntil([&] {
    return hub().OpenConnections() + api_->OpenConnections() <= 4;
  })) << hub().OpenConnections()
      << " WebSocket connections open";
  int fresh = Connect();
  Send(fresh, "GET /secrets/encryption_type HTTP/1.1\r\n" + kHead + "\r\n");
  EXPECT_EQ(Body(Receive(fresh)), "ok") << "room made among the WebSockets";
  close(fresh);
  hub().SendSpeedStage("inet_down");
  EXPECT_EQ(Read(*sockets.back()), "{\"type\":\"speed_stage\",\"payload\":\"inet_down\"}\n")
      << "the current client is never the one closed";
}

// Key generation and derivation: a quick route stays served while they queue, and a burst
// beyond the queue is refused at once instead of holding connections.
class ExpensiveRoutes : public ServerLimits {
 protected:
  // One request runs, one waits in the queue and a third has no place: the smallest setup that
  // shows all three outcomes.
  ExpensiveRoutes() { options_ = {.workers = 1, .expensive_workers = 1, .expensive_queue = 1}; }
  void ConfigureRoutes(Router& r) override {
    ServerLimits::ConfigureRoutes(r);
    (void)r.Handle("GET", "/crypto/genRSA/{size}", [this](const Request& q) {
      ++started_;
      gate_.wait();
      return Response{200, "key " + q.Var("size"), {}};
    });
  }
  std::atomic<int> started_{0};
};

TEST_F(ExpensiveRoutes, RunOnTheirOwnPoolWithABoundedQueue) {
  auto get = [&](const std::string& target) {
    int fd = Connect();
    Send(fd, "GET " + target + " HTTP/1.1\r\n" + kHead + "\r\n");
    return fd;
  };
  int running = get("/crypto/genRSA/1");
  // The first request must have left the queue for the worker; otherwise it could still hold the
  // single queue place and both later requests would be refused.
  ASSERT_TRUE(testkit::WaitUntil([&] { return started_ == 1; }));
  // Of two more, the one that comes first takes the queue's place and the other is refused at
  // once: the refusal is the answer that arrives while the first handler still waits.
  const int more[] = {get("/crypto/genRSA/2"), get("/crypto/genRSA/3")};
  int refused = -1;
  ASSERT_TRUE(testkit::WaitUntil([&] {
    for (int fd : more) {
      pollfd p{fd, POLLIN, 0};
      // Polling with no timeout only looks: no bytes are consumed, so Receive below still gets the
      // whole refusal.
      if (poll(&p, 1, 0) == 1) refused = fd;
    }
    return refused >= 0;
  }));
  const int queued = refused == more[0] ? more[1] : more[0];
  std::string answer = Receive(refused);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Retry-After: 1\r\n"), std::string::npos) << answer;
  for (int i = 0; i < 3; ++i) {
    int quick = get("/secrets/encryption_type");
    EXPECT_EQ(Body(Receive(quick)), "ok") << "a quick route while the expensive ones wait";
    close(quick);
  }
  // The queued request has not reached its handler, since started_ is raised before the wait on
  // the gate.
  EXPECT_EQ(started_.load(), 1) << "one thread for the expensive routes";
  release_.set_value();
  // The new promise is for TearDown alone; gate_ stays open, so the queued request and genRSA/4
  // pass straight through.
  release_ = std::promise<void>();
  EXPECT_EQ(Body(Receive(running)), "key 1");
  EXPECT_EQ(Body(Receive(queued)), queued == more[0] ? "key 2" : "key 3");
  int later = get("/crypto/genRSA/4");
  EXPECT_EQ(Body(Receive(later)), "key 4") << "the queue's places come back";
  for (int fd : {running, queued, refused, later}) close(fd);
}

class SmallBodyBudget : public ServerLimits {
 protected:
  // The waiting request holds 4 of the 6 bytes. Another body of 4 would make 8 and is refused,
  // while one of 2 fills the budget exactly.
  SmallBodyBudget() { options_ = {.body_budget = 6}; }
};

TEST_F(SmallBodyBudget, BodiesBeyondTheBudgetAreRefusedBeforeTheyAreRead) {
  int holding = Connect();
  Send(holding, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 4\r\n\r\nwait");
  ASSERT_TRUE(testkit::WaitUntil([&] { return waiting_.load(); }));
  // The head alone: the refusal comes without the body.
  int over = Connect();
  Send(over, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 4\r\n\r\n");
  std::string answer = Receive(over);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
  close(over);
  int fits = Connect();
  Send(fits, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 2\r\n\r\nab");
  EXPECT_EQ(Body(Receive(fits)), "got 2") << "what is left of the budget is used";
  close(fits);
  release_.set_value();
  release_ = std::promise<void>();
  EXPECT_EQ(Body(Receive(holding)), "got 4");
  // Answered, and also abandoned halfway: both give their share back.
  int abandoned = Connect();
  // Claims the whole budget of 6, sends 2 bytes and goes away, so its share must come back without
  // a finished request.
  Send(abandoned, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 6\r\n\r\nab");
  close(abandoned);
  // The server notices the closed connection in its own time, hence the retries. A body of 6
  // passes only when the full budget is free, so a share still held by either earlier request
  // would show here.
  EXPECT_TRUE(testkit::WaitUntil([&] {
    int again = Connect();
    Send(again, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 6\r\n\r\nabcdef");
    bool ok = Body(Receive(again)) == "got 6";
    close(again);
    return ok;
  }));
  close(holding);
}

TEST_F(ServerLimits, ABodyIsAskedForOnlyOnceItsHeadPassed) {
  int fd = Connect();
  Send(fd, "POST /log/ HTTP/1.1\r\n" + kHead + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until this interim answer arrives, which shows that the server asks for
  // it and does not merely accept it.
  EXPECT_EQ(Receive(fd), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "hello");
  EXPECT_EQ(Body(Receive(fd)), "got 5");
  close(fd);

  int refused = Connect();
  // The same request without its Authorization header. The answer must begin with the 401, so no
  // 100 Continue may come before it.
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
