// The hostile client: what any local program or web page can send to the shipped `daemon` on
// loopback, to stop it, exhaust it, slip past its checks or forge its log. After each attack
// the service must still answer, and answer right.
#include <sys/resource.h>

#include "daemon_process.h"

namespace {

using namespace tv::apitest;

const std::vector<std::string> kGood = {"Host: 127.0.0.1:{P}", "X-Tivoran-Client: 1",
                                        "Authorization: Bearer {T}"};
const std::vector<std::string> kNoToken = {"Host: 127.0.0.1:{P}", "X-Tivoran-Client: 1"};
const std::string kUnauthorized = R"({"error":"unauthorized"})";
// The head of an authenticated WebSocket upgrade.
const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nAuthorization: Bearer {T}\r\n"
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request head that keeps its connection open (no "Connection: close").
std::string Head(const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers) {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  return r + "\r\n";
}

// The status line of an answer, or what came instead.
std::string StatusLine(const std::string& answer) {
  size_t end = answer.find("\r\n");
  return end == std::string::npos ? "<" + answer + ">" : answer.substr(0, end);
}

// Reads one answer's head (up to the blank line), or what came before the connection ended.
std::string ReadHead(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head.push_back(c);
  return head;
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Room for a few thousand connections; the service inherits the limit.
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    server_ = new Server({.console_user = true, .socket = "", .program = kShippedDaemon});
    ASSERT_TRUE(server_->WaitReady()) << server_->Log();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override { ExpectStillServing(); }

  // The service is alive and answers an authenticated request right.
  static void ExpectStillServing() {
    ASSERT_TRUE(server_->Alive()) << server_->Log();
    EXPECT_EQ(StatusLine(server_->Exchange(Req("GET", "/secrets/encryption_type", kGood))),
              "HTTP/1.1 200 OK");
  }
  static Server* server_;
};
Server* Hostile::server_ = nullptr;

// First in the suite: its refusal lines must not fall into a window that earlier floods filled.
TEST_F(Hostile, OutsideTextCannotForgeLogLines) {
  const std::string fake = "2026-01-01T00:00:00Z ERROR: forged";
  // A web page's no-cors fetch: the decoded path reaches the refusal line.
  for (std::string sep : {"%0a", "%0d", "%0d%0a", "%1b[2K%0d"}) {
    server_->Exchange(Req("GET",
                          "/crypto/genRSA/1" + sep + "2026-01-01T00:00:00Z%20ERROR:%20forged",
                          {"Host: 127.0.0.1:{P}", "X-Tivoran-Client: 1"}));
  }
  std::string body = R"({"level":"error","text":"page\n)" + fake + R"(\r\u001b"})";
  server_->Exchange(
      Req("POST", "/log/", With(kGood, {"Content-Length: " + std::to_string(body.size())})) + body);
  ASSERT_TRUE(server_->WaitForLog("ERROR: WebView: page\\n" + fake + "\\r\\x1b\n", 1))
      << server_->Log();
  const std::string log = server_->Log();
  EXPECT_EQ(log.find("\n" + fake), std::string::npos) << log;
  EXPECT_EQ(log.find("\r"), std::string::npos);
  EXPECT_EQ(log.find("\x1b"), std::string::npos);
  EXPECT_NE(log.find("GET /crypto/genRSA/1\\n" + fake), std::string::npos) << log;
}

// A chunked body whose trailer section holds `trailers`.
std::string Chunked(const std::string& target, const std::vector<std::string>& headers,
                    const std::string& trailers) {
  return Head("POST", target, With(headers, {"Transfer-Encoding: chunked", "Connection: close"})) +
         "2\r\n{}\r\n0\r\n" + trailers + "\r\n";
}

TEST_F(Hostile, OversizedTrailersEndTheRequestNotTheService) {
  const std::string big(70000, 'v');
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "T" + std::to_string(i) + ": x\r\n";
  struct Case {
    std::string name, request, want;
  } cases[] = {
      {"huge trailer value, no token", Chunked("/log/", kNoToken, "X-T: " + big + "\r\n"),
       "HTTP/1.1 401 Unauthorized"},
      {"huge trailer value", Chunked("/log/", kGood, "X-T: " + big + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge trailer name", Chunked("/log/", kGood, big + ": v\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"many small trailers", Chunked("/log/", kGood, many),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge chunk extension",
       Head("POST", "/log/", With(kGood, {"Transfer-Encoding: chunked", "Connection: close"})) +
           "2;" + big + "\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"small trailers pass", Chunked("/log/", kGood, "X-T: v\r\n"), "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusLine(server_->Exchange(c.request)), c.want) << c.name;
    ASSERT_TRUE(server_->Alive()) << c.name << "\n" << server_->Log();
  }
}

TEST_F(Hostile, BodiesAreReadOnlyAfterTheChecksAndWithinTheRouteBound) {
  // The head alone is sent: the answer must come without the body.
  auto head_only = [&](const std::vector<std::string>& headers, const std::string& length) {
    int fd = Connect(server_->port());
    SendAll(fd,
            server_->Expand(Head("POST", "/log/", With(headers, {"Content-Length: " + length}))));
    std::string head = ReadHead(fd);
    close(fd);
    return StatusLine(head);
  };
  EXPECT_EQ(head_only(kNoToken, "31000000"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(head_only({"Host: 127.0.0.1:{P}"}, "31000000"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(head_only({"Host: evil.example"}, "31000000"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(head_only(kGood, "31000000"), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(head_only(kGood, std::to_string(64 << 10 | 1)), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(StatusLine(server_->Exchange(
                Head("POST", "/secrets/update",
                     With(kGood, {"Transfer-Encoding: chunked", "Connection: close"})) +
                "5000\r\n" + std::string(0x5000, ' ') + "\r\n0\r\n\r\n")),
            "HTTP/1.1 413 Payload Too Large")
      << "a chunked body past the bound";

  // Many clients pushing large bodies without a token: each gets its refusal at once, and
  // the service holds none of what they send after it.
  const long before = server_->RssKiB();
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    int fd = Connect(server_->port());
    SendAll(fd,
            server_->Expand(Head("POST", "/log/", With(kNoToken, {"Content-Length: 31000000"}))));
    EXPECT_EQ(StatusLine(ReadHead(fd)), "HTTP/1.1 401 Unauthorized");
    fds.push_back(fd);
  }
  const std::string chunk(1 << 20, 'x');
  for (int round = 0; round < 8; ++round)
    for (int fd : fds) (void)!send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  EXPECT_LT(server_->RssKiB() - before, 32 * 1024) << "KiB held after the flood";
  for (int fd : fds) close(fd);
}

TEST_F(Hostile, IdleConnectionsDoNotLockRequestsOut) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  const int n = 3000;
  if (r.rlim_cur < rlim_t(2 * n + 64)) GTEST_SKIP() << "needs " << 2 * n + 64 << " file handles";
  std::vector<int> idle;
  for (int i = 0; i < n; ++i) {
    int fd = Connect(server_->port());
    if (fd < 0) break;
    idle.push_back(fd);
    // Some send half a head and stop.
    if (i % 3 == 0) SendAll(fd, "GET /secrets/encryption_type HTTP/1.1\r\nHost: 127.");
  }
  EXPECT_EQ(idle.size(), size_t(n));
  EXPECT_EQ(StatusLine(server_->Exchange(Req("GET", "/secrets/encryption_type", kGood))),
            "HTTP/1.1 200 OK");
  // The service keeps a bounded number of them open, not one file handle per client.
  size_t open = 0;
  tv::testkit::WaitUntil([&] { return (open = server_->OpenFiles()) < 1024; });
  EXPECT_LT(open, 1024u) << "file handles the service holds";
  for (int fd : idle) close(fd);
}

TEST_F(Hostile, WebSocketsCountUnderTheConnectionCap) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  const int n = 1500;
  if (r.rlim_cur < rlim_t(2 * n + 64)) GTEST_SKIP() << "needs " << 2 * n + 64 << " file handles";
  std::vector<int> sockets;
  for (int i = 0; i < n; ++i) {
    int fd = Connect(server_->port());
    if (fd < 0) break;
    SendAll(fd, server_->Expand(kUpgrade));
    sockets.push_back(fd);
    if (StatusLine(ReadHead(fd)) != "HTTP/1.1 101 Switching Protocols") break;
  }
  EXPECT_EQ(sockets.size(), size_t(n));
  EXPECT_EQ(StatusLine(server_->Exchange(Req("GET", "/secrets/encryption_type", kGood))),
            "HTTP/1.1 200 OK");
  size_t open = 0;
  tv::testkit::WaitUntil([&] { return (open = server_->OpenFiles()) < 1024; });
  EXPECT_LT(open, 1024u) << "file handles the service holds";
  for (int fd : sockets) close(fd);
}

TEST_F(Hostile, LargeBodiesInFlightHaveABudget) {
  const std::vector<std::string> scan =
      With(kGood, {"Content-Length: 8388608", "Expect: 100-continue"});
  // The server asks for a body once it has room for it; the head alone is sent.
  auto start = [&] {
    int fd = Connect(server_->port());
    SendAll(fd, server_->Expand(Head("POST", "/wifi/scan", scan)));
    return std::make_pair(fd, StatusLine(ReadHead(fd)));
  };
  std::vector<int> held;
  std::string refused;
  for (int i = 0; i < 64 && refused.empty(); ++i) {
    auto [fd, status] = start();
    held.push_back(fd);
    if (status != "HTTP/1.1 100 Continue") refused = status;
  }
  EXPECT_EQ(refused, "HTTP/1.1 503 Service Unavailable");
  EXPECT_LT(held.size(), 64u) << "8 MiB bodies the service took on at once";
  for (int fd : held) close(fd);
  EXPECT_TRUE(tv::testkit::WaitUntil([&] {
    auto [fd, status] = start();
    close(fd);
    return status == "HTTP/1.1 100 Continue";
  })) << "abandoned bodies give their room back";
}

TEST_F(Hostile, TheTargetsAuthorityIsCheckedLikeHost) {
  auto get = [&](const std::string& target, const std::string& host) {
    return StatusLine(server_->Exchange(
        Req("GET", target, {"Host: " + host, "X-Tivoran-Client: 1", "Authorization: Bearer {T}"})));
  };
  EXPECT_EQ(get("http://evil.example:{P}/secrets/encryption_type", "127.0.0.1:{P}"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("HTTP://evil.example/secrets/encryption_type", "localhost"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("http://x@127.0.0.1:{P}/secrets/encryption_type", "127.0.0.1"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("http://127.0.0.1:{P}/secrets/encryption_type", "evil.example"), "HTTP/1.1 200 OK")
      << "the target's authority stands in for Host";
  EXPECT_EQ(get("http://[::1]:{P}/secrets/encryption_type", "127.0.0.1"), "HTTP/1.1 200 OK");
}

TEST_F(Hostile, HeadsThatReadTwoWaysAreRefused) {
  auto status = [&](const std::string& target, const std::vector<std::string>& headers) {
    return StatusLine(server_->Exchange(Req("GET", target, headers)));
  };
  const std::vector<std::string> rest = {"X-Tivoran-Client: 1", "Authorization: Bearer {T}"};
  EXPECT_EQ(
      status("/secrets/encryption_type", With({"Host: 127.0.0.1:{P}", "Host: evil.example"}, rest)),
      "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(
      status("/secrets/encryption_type", With({"Host: evil.example", "Host: 127.0.0.1:{P}"}, rest)),
      "HTTP/1.1 400 Bad Request");
  // A target that is a scheme alone, in another case: under the address sanitizer a read past
  // the target ends the service here.
  for (const std::string target : {"httP://", "HTTPs://"})
    EXPECT_EQ(status(target, {"Host: 127.0.0.1:{P}"}), "HTTP/1.1 404 Not Found") << target;
  int fd = Connect(server_->port());
  SendAll(fd,
          server_->Expand(Replace(Replace(kUpgrade, "Connection: Upgrade", "Connection: UpgradE"),
                                  "Upgrade: websocket", "Upgrade: WebsockeT")));
  EXPECT_EQ(StatusLine(ReadHead(fd)), "HTTP/1.1 101 Switching Protocols")
      << "header tokens compared without case";
  close(fd);
}

TEST_F(Hostile, OddTextInABodyIsReadNotRefused) {
  const std::string body = R"({"level":"info","text":"cut emoji \ud83d here"})";
  EXPECT_EQ(server_->Exchange(Req("POST", "/log/",
                                  With(kGood, {"Content-Length: " + std::to_string(body.size())})) +
                              body),
            Resp("200 OK", {"Content-Type: application/json"}, "{}"));
  EXPECT_TRUE(server_->WaitForLog("INFO: WebView: cut emoji \xEF\xBF\xBD here", 1));
}

TEST_F(Hostile, TheShippedProgramHasNoFrameHook) {
  // The test setting is in its environment (Server sets it), yet nothing is made there.
  EXPECT_FALSE(fs::exists(server_->fifo()));
}

// Any local program with the token can post page lines without end; the file keeps its newest
// megabyte.
TEST(HostileLog, PostedLinesKeepTheFileWithinItsBound) {
  Server server({.console_user = true,
                 .socket = "",
                 .program = kShippedDaemon,
                 .env = {{"LOG_FILE_MAX_MB", "1"}}});
  ASSERT_TRUE(server.WaitReady()) << server.Log();
  const std::string log_file = server.dir() + "/tivoran-desktop.log";
  const std::string filler(60000, 'x');
  for (int i = 0; i < 60; ++i) {
    const std::string body =
        R"({"level":"info","text":"post )" + std::to_string(i) + " " + filler + R"("})";
    ASSERT_EQ(
        StatusLine(server.Exchange(
            Req("POST", "/log/", With(kGood, {"Content-Length: " + std::to_string(body.size())})) +
            body)),
        "HTTP/1.1 200 OK");
  }
  ASSERT_TRUE(tv::testkit::WaitUntil([&] {
    return tv::ReadFile(log_file).value_or("").find("INFO: WebView: post 59 ") != std::string::npos;
  }));
  EXPECT_LE(fs::file_size(log_file), (1u << 20) + 70000u);
  EXPECT_EQ(tv::ReadFile(log_file).value_or("").find("WebView: post 0 "), std::string::npos);
}

// Last in the suite: it fills the refusal throttle's window.
TEST_F(Hostile, RefusalFloodsAreSuppressed) {
  int fd = Connect(server_->port());
  std::string burst;
  for (int i = 0; i < 3000; ++i)
    burst += server_->Expand(Head("GET", "/secrets/encryption_type", kNoToken));
  // Sent while the answers are read: a client that pipelines without reading stalls itself.
  std::thread sender([&] { SendAll(fd, burst); });
  int answers = 0;
  std::string got;
  char buf[65536];
  while (answers < 3000) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, size_t(r));
    for (size_t at; (at = got.find("HTTP/1.1 401")) != std::string::npos; got.erase(0, at + 12))
      ++answers;
  }
  sender.join();
  close(fd);
  EXPECT_EQ(answers, 3000) << "every request answered";
  ASSERT_TRUE(server_->WaitForLog(" similar lines suppressed (refused or malformed API requests)",
                                  1, 8000ms))
      << "the count comes when the window ends";
  const std::string log = server_->Log();
  size_t lines = 0;
  for (size_t at = 0;
       (at = log.find("Rejected request with invalid/absent token", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_LE(lines, 60u) << "3000 refusals, a few lines";
}

}  // namespace
