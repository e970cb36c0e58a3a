// Black-box suite: the service program `daemon` on loopback, spoken to in raw HTTP and
// WebSocket bytes, every answer compared whole.
#include "daemon_process.h"

namespace {

using namespace tv::apitest;

// The three headers that a route behind the checks needs. The {P} and {T} marks stay in place
// until Server::Expand fills in the port and token, which are not known when these constants are
// built.
const std::vector<std::string> kGood = {"Host: 127.0.0.1:{P}", "X-Tivoran-Client: 1",
                                        "Authorization: Bearer {T}"};
// Answers are compared byte for byte, so the order of these lines is part of the expectation. The
// origin line must stay first because CorsFor replaces element 0.
const std::vector<std::string> kCors = {
    "Access-Control-Allow-Origin: http://localhost",
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS",
    "Access-Control-Allow-Headers: Content-Type, Authorization, X-Tivoran-Client",
    "Access-Control-Allow-Credentials: true"};
// The newline belongs to the body and counts in the Content-Length that Resp works out, here 19.
const std::string kNotFound = "404 page not found\n";
const std::vector<std::string> kNotFoundHeaders = {"Content-Type: text/plain; charset=utf-8",
                                                   "X-Content-Type-Options: nosniff"};
const std::vector<std::string> kJson = {"Content-Type: application/json"};
// A handler's own answer that needs nothing outside the process: /networking/topology/x.
const std::string kBadAddress = R"({"error":"Can't parse IP address"})";
// /sso/user while nobody is signed in.
const std::string kSignedOutProfile =
    R"({"uuid":"","username":"","email":"","is_verified":false,"pictureETag":"","language":"","time_zone":"",)"
    R"("last_login":"","country_short":"","country":"","time_created":"","fields_missing":null})";
const std::string kUnauthorized = R"({"error":"unauthorized"})";
// Body of the client-header refusal only. A Host refusal is also a 403 but has no body and no
// Content-Type, which lets the tables tell the two apart.
const std::string kForbidden = R"({"error":"forbidden"})";
// WsClient sends this key too, and the Sec-WebSocket-Accept value in kAccepted is derived from it,
// so the two must change together.
const std::string kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
// When these lines go through Req, the Connection line becomes "Connection: Upgrade, close", so
// the server closes after a refusal and Exchange can read to the end. WsClient builds its own
// request and sends the line unchanged.
const std::vector<std::string> kUpgrade = {"Upgrade: websocket", "Connection: Upgrade",
                                           "Sec-WebSocket-Version: 13"};

// Takes the first list by value, so shared constants such as kGood stay as they are. Order is
// kept, a before b, which matters both for whole-answer comparison and for the cases where only
// the first of two equal headers counts.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> CorsFor(const std::string& origin) {
  auto h = kCors;
  h[0] = "Access-Control-Allow-Origin: " + origin;
  return h;
}

// Refusal of an upgrade after the token passed.
std::string WsRefusal(const std::string& status, const std::string& reason,
                      std::vector<std::string> extra = {}) {
  // Extra headers follow the three fixed ones, which is where the CORS lines appear in a refusal.
  // For the reason "Bad Request" the body is 11 + 1 + 24 + 1 = 37 bytes long.
  return Resp(status,
              With({"Sec-WebSocket-Version: 13", "Content-Type: text/plain; charset=utf-8",
                    "X-Content-Type-Options: nosniff"},
                   extra),
              reason + "\nWebSocket upgrade failed\n");
}

// One server process serves all tests of this suite, so its log and its current WebSocket client
// carry over from test to test. A new test that opens an accepted WebSocket would shift the log
// counts that WebSocketFramesAndTheCurrentClient waits for.
class ApiBlackBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Server();
    // WaitReady also fetches the token and port. Without it, Expand would put an empty token and
    // port 0 into each request.
    ASSERT_TRUE(server_->WaitReady()) << server_->Log();
  }
  static void TearDownTestSuite() {
    // The destructor sends SIGTERM and reaps the process, and reports a test failure if the server
    // takes longer than 3 s to stop.
    delete server_;
    server_ = nullptr;
  }
  // Both request and want may hold {T} and {P}. The name is shown only when the comparison fails.
  struct Case {
    std::string name, request, want;
  };
  void RunTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Exchange expands the request itself, so only the wanted answer is expanded here. Each case
      // gets a connection of its own, and EXPECT lets the remaining cases run after a mismatch.
      EXPECT_EQ(server_->Exchange(c.request), server_->Expand(c.want)) << c.name;
    }
  }
  // Static because the test framework makes a new fixture object for each test while the server
  // has to outlive them.
  static Server* server_;
};
Server* ApiBlackBox::server_ = nullptr;

TEST_F(ApiBlackBox, TheTokenPipeServesTheToken) {
  const std::string& t = server_->token();
  // The later checks rest on this one: an empty token would be found at position 0 of any log, and
  // the hex check would pass on it without proving anything.
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  EXPECT_EQ(ReadPipe(server_->socket()), t) << "every client gets the same token";
  EXPECT_EQ(server_->Log().find(t), std::string::npos) << "the token must never be logged";
}

// The start finds the machine's hardware id through the stand-ins and stores the client info.
TEST_F(ApiBlackBox, StartStoresTheClientInfo) {
  // Readiness covers only the token, the port and the FIFO, so the client info may still be on its
  // way. Waiting for the log line keeps the read of service.json below from coming too early.
  ASSERT_TRUE(server_->WaitForLog("INFO: Client info initialized: ", 1)) << server_->Log();
  std::string log = server_->Log();
  EXPECT_EQ(log.find("Failed to get Windows UUID"), std::string::npos);
  std::ifstream in(server_->dir() + "/service.json");
  std::stringstream config;
  config << in.rdbuf();
  EXPECT_NE(config.str().find("\"clientId\": \""), std::string::npos) << config.str();
  EXPECT_NE(config.str().find("\"clientName\": \""), std::string::npos) << config.str();
}

// Most of these requests carry no Host and no token, yet get 301, 404 or 405 instead of 403 or
// 401, which shows that routing answers first. Cleaning works on the path alone:
// "/speed/../ping/set?a=1&b=%20" redirects to "/ping/set" with the query unchanged. The 405 cases
// expect no CORS lines, even with an allowed Origin.
TEST_F(ApiBlackBox, CleaningNotFoundAndMethodNotAllowedComeBeforeEveryCheck) {
  RunTable({
      {"doubled slash", Req("GET", "//networking/interfaces", {}),
       Resp("301 Moved Permanently", {"Location: /networking/interfaces"})},
      {"doubled slash, unknown path", Req("GET", "//x", {}),
       Resp("301 Moved Permanently", {"Location: /x"})},
      {"dot segment", Req("GET", "/./log/", {}),
       Resp("301 Moved Permanently", {"Location: /log/"})},
      {"dot-dot segment, query kept", Req("POST", "/speed/../ping/set?a=1&b=%20", {}),
       Resp("301 Moved Permanently", {"Location: /ping/set?a=1&b=%20"})},
      {"escaped dot-dot", Req("GET", "/a/%2E%2E/ping/combined", {}),
       Resp("301 Moved Permanently", {"Location: /ping/combined"})},
      {"no route, no token", Req("GET", "/nope", {}),
       Resp("404 Not Found", kNotFoundHeaders, kNotFound)},
      {"trailing slash counts", Req("POST", "/log", kGood),
       Resp("404 Not Found", kNotFoundHeaders, kNotFound)},
      {"trailing slash counts (2)", Req("POST", "/discovery/start/", kGood),
       Resp("404 Not Found", kNotFoundHeaders, kNotFound)},
      {"case counts", Req("GET", "/PING/combined", kGood),
       Resp("404 Not Found", kNotFoundHeaders, kNotFound)},
      {"no route, foreign host and origin",
       Req("GET", "/nope", {"Host: example.com", "Origin: http://localhost"}),
       Resp("404 Not Found", kNotFoundHeaders, kNotFound)},
      {"wrong method, allowed origin", Req("GET", "/discovery/start", {"Origin: http://localhost"}),
       Resp("405 Method Not Allowed", {})},
      {"OPTIONS on a filtered route", Req("OPTIONS", "/sso/auth", {"Origin: http://localhost"}),
       Resp("405 Method Not Allowed", {})},
      {"HEAD on a GET route", Req("HEAD", "/ping/combined", kGood),
       Resp("405 Method Not Allowed", {})},
  });
}

TEST_F(ApiBlackBox, OptionsAndCors) {
  // OPTIONS is answered before the Host check, so a foreign host still gets 200. In the HEAD case,
  // Resp first computes Content-Length from the full profile and Replace then removes the body,
  // leaving the length in place. An Origin must match exactly, with no port, slash or capitals;
  // one that does not match loses only the CORS lines and the handler still answers.
  RunTable({
      {"OPTIONS, foreign host, no headers",
       Req("OPTIONS", "/sso/user", {"Host: example.com", "Origin: http://localhost"}),
       Resp("200 OK", kCors)},
      {"OPTIONS without origin",
       Req("OPTIONS", "/wayspan/connection/status", {"Host: example.com"}), Resp("200 OK", {})},
      {"OPTIONS on /ws", Req("OPTIONS", "/ws", {"Origin: https://127.0.0.1"}),
       Resp("200 OK", CorsFor("https://127.0.0.1"))},
      {"OPTIONS on /discovery/", Req("OPTIONS", "/discovery/", {}), Resp("200 OK", {})},
      {"HEAD on a route without a method filter: length, no body", Req("HEAD", "/sso/user", kGood),
       Replace(Resp("200 OK", kJson, kSignedOutProfile), kSignedOutProfile, "")},
      {"allowed origin on a handler answer",
       Req("GET", "/networking/topology/x", With(kGood, {"Origin: http://127.0.0.1"})),
       Resp("400 Bad Request", With(kJson, CorsFor("http://127.0.0.1")), kBadAddress)},
      {"https://localhost",
       Req("GET", "/networking/topology/x", With(kGood, {"Origin: https://localhost"})),
       Resp("400 Bad Request", With(kJson, CorsFor("https://localhost")), kBadAddress)},
      {"origin with a port",
       Req("GET", "/networking/topology/x", With(kGood, {"Origin: http://localhost:1420"})),
       Resp("400 Bad Request", kJson, kBadAddress)},
      {"origin with a slash",
       Req("GET", "/networking/topology/x", With(kGood, {"Origin: http://localhost/"})),
       Resp("400 Bad Request", kJson, kBadAddress)},
      {"origin in capitals",
       Req("GET", "/networking/topology/x", With(kGood, {"Origin: HTTP://LOCALHOST"})),
       Resp("400 Bad Request", kJson, kBadAddress)},
      {"only the first origin counts",
       Req("GET", "/networking/topology/x",
           With(kGood, {"Origin: http://x", "Origin: http://localhost"})),
       Resp("400 Bad Request", kJson, kBadAddress)},
      {"CORS on a host refusal",
       Req("GET", "/networking/topology/x", {"Host: example.com", "Origin: http://localhost"}),
       Resp("403 Forbidden", kCors)},
      {"CORS on a client-header refusal",
       Req("GET", "/networking/topology/x", {"Host: localhost:{P}", "Origin: http://localhost"}),
       Resp("403 Forbidden", With(kJson, kCors), kForbidden)},
      {"CORS on a token refusal",
       Req("GET", "/networking/topology/x",
           {"Host: localhost:{P}", "X-Tivoran-Client: 1", "Origin: http://localhost"}),
       Resp("401 Unauthorized", With(kJson, kCors), kUnauthorized)},
  });
}

TEST_F(ApiBlackBox, HostTable) {
  // Only the Host varies; the client header and token are right, so a refusal can come from the
  // Host check alone.
  auto with_host = [](const std::string& host) {
    return Req("GET", "/networking/topology/x",
               {"Host: " + host, "X-Tivoran-Client: 1", "Authorization: Bearer {T}"});
  };
  // A 400 counts as passing here: "x" is no IP address, and only the handler gives this answer, so
  // receiving it proves that the request got through the checks.
  const std::string pass = Resp("400 Bad Request", kJson, kBadAddress);
  const std::string fail = Resp("403 Forbidden", {});
  RunTable({
      {"localhost:P", with_host("localhost:{P}"), pass},
      {"127.0.0.1", with_host("127.0.0.1"), pass},
      {"127.0.0.1:P", with_host("127.0.0.1:{P}"), pass},
      {"[::1]:P", with_host("[::1]:{P}"), pass},
      {"[::1]", with_host("[::1]"), pass},
      {"LOCALHOST:P", with_host("LOCALHOST:{P}"), fail},
      {"localhost.", with_host("localhost."), fail},
      {"127.0.0.2:P", with_host("127.0.0.2:{P}"), fail},
      {"LAN address", with_host("192.168.1.20:{P}"), fail},
      {"example.com", with_host("example.com"), fail},
      {"empty", with_host(""), fail},
  });
}

TEST_F(ApiBlackBox, CheckOrderAndAuthorizationTable) {
  // Host and client header are fixed and right, so the outcome depends on the Authorization lines
  // alone.
  auto with_auth = [](const std::vector<std::string>& auth) {
    return Req("GET", "/networking/topology/x",
               With({"Host: 127.0.0.1:{P}", "X-Tivoran-Client: 1"}, auth));
  };
  const std::string pass = Resp("400 Bad Request", kJson, kBadAddress);
  const std::string fail = Resp("401 Unauthorized", kJson, kUnauthorized);
  std::string changed = server_->token();
  // Swaps one character for a different hex digit, 'a' for 'b' and anything else for 'a'. The
  // length stays 64, so the case tests the content and not the length.
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  // The first cases fix the order by the refusal they get: a foreign Host with nothing else gives
  // the empty 403, a good Host alone gives the JSON 403, and only then does a missing token give
  // 401. "Bearer " is matched exactly with one blank, so a second blank becomes part of the token
  // and fails.
  RunTable({
      {"host before client header and token",
       Req("GET", "/networking/topology/x", {"Host: example.com"}), Resp("403 Forbidden", {})},
      {"client header before token", Req("GET", "/networking/topology/x", {"Host: 127.0.0.1:{P}"}),
       Resp("403 Forbidden", kJson, kForbidden)},
      {"empty client header",
       Req("GET", "/networking/topology/x",
           {"Host: 127.0.0.1:{P}", "X-Tivoran-Client:", "Authorization: {T}"}),
       Resp("403 Forbidden", kJson, kForbidden)},
      {"any client header value",
       Req("GET", "/networking/topology/x",
           {"Host: 127.0.0.1:{P}", "x-tivoran-client: yes", "Authorization: {T}"}),
       pass},
      {"no token", with_auth({}), fail},
      {"Bearer T", with_auth({"Authorization: Bearer {T}"}), pass},
      {"bare T", with_auth({"Authorization: {T}"}), pass},
      {"bearer T", with_auth({"Authorization: bearer {T}"}), fail},
      {"two blanks", with_auth({"Authorization: Bearer  {T}"}), fail},
      {"T plus a character", with_auth({"Authorization: Bearer {T}0"}), fail},
      {"a prefix of T", with_auth({"Authorization: Bearer " + server_->token().substr(0, 63)}),
       fail},
      {"a changed byte", with_auth({"Authorization: Bearer " + changed}), fail},
      {"Bearer alone", with_auth({"Authorization: Bearer "}), fail},
      {"a second Authorization line does not help",
       with_auth({"Authorization: Bearer x", "Authorization: Bearer {T}"}), fail},
  });
}

TEST_F(ApiBlackBox, WebSocketRefusals) {
  // On /ws the token refusal is plain text ending in a newline, unlike the JSON of kUnauthorized
  // on the other routes.
  const std::string unauthorized =
      Resp("401 Unauthorized",
           {"Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff"},
           "unauthorized\n");
  const std::vector<std::string> host = {"Host: 127.0.0.1:{P}"};
  // No X-Tivoran-Client line: /ws does not ask for it, and the cases using this list get past the
  // token check without it.
  const std::vector<std::string> token = {"Host: 127.0.0.1:{P}", "Authorization: Bearer {T}"};
  // Each case breaks one thing, or two where the order matters. A null Origin together with a bad
  // key gives 403, so Origin is judged before the key. The last two keys fail on form: one has 22
  // characters and lacks its padding, the other has 20, which in base64 makes 15 bytes where the
  // protocol wants 16.
  RunTable({
      {"no client header needed, token is", Req("GET", "/ws", With(host, With(kUpgrade, {kKey}))),
       unauthorized},
      {"bad token",
       Req("GET", "/ws", With(host, With(kUpgrade, {kKey, "Authorization: Bearer x"}))),
       unauthorized},
      {"host still checked",
       Req("GET", "/ws", With({"Host: example.com", "Authorization: Bearer {T}"}, kUpgrade)),
       Resp("403 Forbidden", {})},
      {"plain GET", Req("GET", "/ws", token), WsRefusal("400 Bad Request", "Bad Request")},
      {"no websocket upgrade",
       Req("GET", "/ws", With(token, {"Connection: Upgrade", "Upgrade: h2c", kKey})),
       WsRefusal("400 Bad Request", "Bad Request")},
      {"POST", Req("POST", "/ws", With(token, With(kUpgrade, {kKey}))),
       WsRefusal("405 Method Not Allowed", "Method Not Allowed")},
      {"version 8",
       Req("GET", "/ws",
           With(token,
                {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 8", kKey})),
       WsRefusal("400 Bad Request", "Bad Request")},
      {"any Origin, before the key check",
       Req("GET", "/ws", With(token, With(kUpgrade, {"Origin: null", "Sec-WebSocket-Key: bad"}))),
       WsRefusal("403 Forbidden", "Forbidden")},
      {"allowed Origin is refused too, with CORS",
       Req("GET", "/ws", With(token, With(kUpgrade, {"Origin: http://localhost", kKey}))),
       WsRefusal("403 Forbidden", "Forbidden", kCors)},
      {"bad key",
       Req("GET", "/ws",
           With(token, With(kUpgrade, {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ"}))),
       WsRefusal("400 Bad Request", "Bad Request")},
      {"key of 15 bytes",
       Req("GET", "/ws", With(token, With(kUpgrade, {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j"}))),
       WsRefusal("400 Bad Request", "Bad Request")},
  });
}

// A WebSocket client in raw bytes.
class WsClient {
 public:
  // Sends the upgrade and reads the answer's head without judging it, so the same class serves
  // accepted and refused upgrades. The server must be ready first, since its port and token are
  // used here.
  WsClient(const Server& s, std::vector<std::string> extra = {}) {
    fd_ = Connect(s.port());
    std::vector<std::string> headers =
        With({"Host: 127.0.0.1:{P}", "Authorization: Bearer {T}"}, With(kUpgrade, {kKey}));
    headers = With(headers, extra);
    std::string req = "GET /ws HTTP/1.1\r\n";
    for (auto& h : headers) req += h + "\r\n";
    SendAll(fd_, s.Expand(req + "\r\n"));
    // Read one byte at a time so that reading stops right after the blank line. A larger read
    // could swallow the start of a first frame, which Next would then miss.
    char c;
    while (head_.find("\r\n\r\n") == std::string::npos && read(fd_, &c, 1) == 1) head_.push_back(c);
  }
  ~WsClient() { close(fd_); }
  const std::string& head() const { return head_; }

  // The next text frame, or nullopt when none arrives within `wait`.
  std::optional<std::string> Next(std::chrono::milliseconds wait = 2000ms) {
    pollfd p{fd_, POLLIN, 0};
    // The wait covers only the arrival of the first bytes. The rest of the frame is read under the
    // socket's own 30 s receive timeout.
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    unsigned char h[2];
    if (!ReadN(h, 2)) return std::nullopt;
    // 0x81 is the final-fragment bit 0x80 plus opcode 1 for text.
    EXPECT_EQ(h[0], 0x81) << "one final text frame";
    // The low seven bits hold lengths up to 125; 126 and 127 announce a 2-byte or 8-byte length
    // instead. Frames from a server are not masked, so no mask key follows.
    uint64_t len = h[1] & 0x7f;
    if (len == 126) {
      unsigned char e[2];
      ReadN(e, 2);
      // Network byte order: the bytes 0x01 0x00 give 256.
      len = (e[0] << 8) | e[1];
    } else if (len == 127) {
      unsigned char e[8];
      ReadN(e, 8);
      len = 0;
      for (unsigned char b : e) len = (len << 8) | b;
    }
    std::string payload(len, '\0');
    ReadN(reinterpret_cast<unsigned char*>(payload.data()), len);
    return payload;
  }

  void SendText(const std::string& text) { SendFrame(0x81, text); }
  // Closes as a client does: a close frame, then the end of the connection.
  void Close() {
    // The payload is status 1000, normal closure, as two bytes in network order: 0x03e8.
    SendFrame(0x88, std::string("\x03\xe8", 2));
    // Ends only the sending direction, so the server sees the end of the stream. The descriptor
    // itself stays open until the destructor closes it.
    shutdown(fd_, SHUT_WR);
  }

 private:
  // The protocol requires a client to mask its frames.
  void SendFrame(unsigned char op, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(op));
    // The length shares this byte with the mask bit, so a payload may have at most 125 bytes; 126
    // would announce a longer length field. "ignored" has 7 bytes and gives 0x87.
    f.push_back(static_cast<char>(0x80 | payload.size()));  // short, masked
    const unsigned char mask[4] = {1, 2, 3, 4};
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i)
      f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    SendAll(fd_, f);
  }
  // Loops because read may return fewer bytes than asked for. End of stream, an error and the
  // receive timeout all return false, and out may then be partly filled.
  bool ReadN(unsigned char* out, size_t n) {
    for (size_t got = 0; got < n;) {
      ssize_t r = read(fd_, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  std::string head_;
};

// The accepted head is compared whole, so header order and the lowercase "upgrade" in the
// Connection line count.
const std::string kAccepted =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: tivoran-desktop\r\n\r\n";

TEST_F(ApiBlackBox, WebSocketFramesAndTheCurrentClient) {
  // The server makes a connection current right after its 101 went out, then logs it.
  WsClient first(*server_);
  ASSERT_EQ(first.head(), kAccepted);
  // Without this wait the frame below could be injected before the server has made the connection
  // current, and it would not reach this client.
  ASSERT_TRUE(server_->WaitForLog("WS client connected", 1));
  // An injected line is the event type, a blank and the payload as JSON. It comes out as one text
  // frame with both wrapped in an object, followed by a newline.
  server_->Inject(R"(speed_stage "inet_down")");
  EXPECT_EQ(first.Next(),
            std::optional<std::string>("{\"type\":\"speed_stage\",\"payload\":\"inet_down\"}\n"));
  first.SendText("ignored");  // what a client sends is dropped; the connection stays
  server_->Inject(R"(ping_result [])");
  EXPECT_EQ(first.Next(),
            std::optional<std::string>("{\"type\":\"ping_result\",\"payload\":[]}\n"));

  WsClient second(*server_);
  ASSERT_EQ(second.head(), kAccepted);
  // The count is 2 because the line of the first client is still in the log.
  ASSERT_TRUE(server_->WaitForLog("WS client connected", 2));
  server_->Inject(R"(speed_progress {"stage":"inet_up","speed":12})");
  EXPECT_EQ(
      second.Next(),
      std::optional<std::string>(
          "{\"type\":\"speed_progress\",\"payload\":{\"stage\":\"inet_up\",\"speed\":12}}\n"));
  // Asked only after the second client has its frame, so the event has already been sent out. The
  // wait is short because a correct run uses all of it.
  EXPECT_EQ(first.Next(300ms), std::nullopt) << "a replaced client gets no frames";

  // Refused upgrades change nothing: the current client keeps its frames.
  {
    WsClient browser(*server_, {"Origin: http://localhost"});
    EXPECT_EQ(browser.head().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << browser.head();
    int fd = Connect(server_->port());
    SendAll(fd, server_->Expand(
                    Req("GET", "/ws", With({"Host: 127.0.0.1:{P}"}, With(kUpgrade, {kKey})))));
    // ReadToEnd returns because Req asked for the connection to be closed.
    EXPECT_EQ(ReadToEnd(fd).rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    close(fd);
  }
  server_->Inject(R"(speed_stage "inet_up")");
  EXPECT_EQ(second.Next(),
            std::optional<std::string>("{\"type\":\"speed_stage\",\"payload\":\"inet_up\"}\n"));

  // The replaced client leaving does not touch the current one, nor its ping targets.
  first.Close();
  // Waiting for this line makes sure the server has handled the departure; only then do the
  // missing "clearing" line and the next frame mean anything.
  ASSERT_TRUE(
      server_->WaitForLog("WS client disconnected (not the current client: ping targets kept)", 1));
  EXPECT_EQ(server_->Log().find("WS client disconnected - clearing ping targets"),
            std::string::npos);
  server_->Inject(R"(speed_stage "direct_down")");
  EXPECT_EQ(second.Next(),
            std::optional<std::string>("{\"type\":\"speed_stage\",\"payload\":\"direct_down\"}\n"));
}

TEST(ApiAvailability, PortStaysClosedWithoutAConsoleUser) {
  // WaitReady is not used here, since it would wait for a token and a port that are not meant to
  // come.
  Server s({.console_user = false, .socket = ""});
  // The service says why it does not serve once its start order reaches the pipe.
  ASSERT_TRUE(s.WaitForLog("no active console session", 1, 20s)) << s.Log();
  EXPECT_EQ(s.ListeningPort(), 0) << "no pipe, no port";
  EXPECT_EQ(ReadPipe(s.socket()), "");
}

TEST(ApiAvailability, ASecondServerOnALivePipeDoesNotServe) {
  Server first;
  // The first server must hold the pipe before the second one starts, or it would be open which of
  // them gets it.
  ASSERT_TRUE(first.WaitReady()) << first.Log();
  // Shares only the socket path. Folder, port and log are its own, so ListeningPort below reads
  // the second server's log.
  Server second({.console_user = true, .socket = first.socket()});
  ASSERT_TRUE(second.WaitForLog("another server already serves " + first.socket(), 1, 20s))
      << second.Log();
  EXPECT_EQ(second.ListeningPort(), 0);
  // Reads the pipe anew instead of relying on the stored token, which shows that the second start
  // neither removed nor took over the socket.
  EXPECT_EQ(ReadPipe(first.socket()), first.token()) << "the first server keeps its pipe";
}

}  // namespace

// The secrets, log and updater routes on a server of their own. Its PATH holds only a folder
// with a stand-in "sudo" that records its arguments, so no real package tool can ever run.
class SecretsLogUpdaterBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner block closes the stream before the script is used. That flushes it, and Linux
      // refuses to execute a file still open for writing.
      std::ofstream sudo(bin_ + "/sudo");
      // The script appends its arguments to sudo.calls, one line per call. Once a file named
      // fail-purge exists, a call whose second argument is --purge prints an error and exits with
      // 1, while other calls still succeed.
      sudo << "#!/bin/sh\necho \"$@\" >> \"" << bin_ << "/sudo.calls\"\n"
           << "if [ -e \"" << bin_
           << "/fail-purge\" ] && [ \"$2\" = --purge ]; then echo 'dpkg: error' >&2; exit 1; fi\n";
    }
    fs::permissions(bin_ + "/sudo", fs::perms(0755));
    ASSERT_EQ(access((bin_ + "/sudo").c_str(), X_OK), 0);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // Server forks in its constructor and the child inherits the environment of that moment, so
    // PATH is narrowed just before and put back right after. The running service keeps the narrow
    // one.
    setenv("PATH", bin_.c_str(), 1);
    server_ = std::make_unique<Server>();
    setenv("PATH", old_path_.c_str(), 1);
    ASSERT_TRUE(server_->WaitReady()) << server_->Log();
  }
  void TearDown() override { server_.reset(); }
  std::string Post(const std::string& target, const std::string& body,
                   const std::string& method = "POST") {
    // Content-Length is counted before Exchange expands the marks, so a body must not contain {T}
    // or {P}.
    return server_->Exchange(
        Req(method, target, With(kGood, {"Content-Length: " + std::to_string(body.size())})) +
        body);
  }
  // Gives an empty string as long as the script has not been called.
  std::string Calls() {
    std::ifstream in(bin_ + "/sudo.calls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Members are set up in this order, so tmp_ has to come before bin_, which takes its path.
  tv::testkit::TempDir tmp_{"tv-api-bb-bin"};
  std::string bin_ = tmp_.path();
  std::string old_path_;
  std::unique_ptr<Server> server_;
};

// The steps build on one another: each relies on the password state that the requests before it
// left on this test's own server.
TEST_F(SecretsLogUpdaterBlackBox, PasswordRoutes) {
  const std::string ok = Resp("200 OK", kJson, R"({"ok":true})");
  // Asks the server anew at each call, so every use shows the state after the latest update.
  auto type = [&] { return server_->Exchange(Req("GET", "/secrets/encryption_type", kGood)); };
  EXPECT_EQ(type(), Resp("200 OK", kJson, R"({"hasPassword":false})"));
  EXPECT_EQ(Post("/secrets/update", R"({"type":"input","passwordNew":"Black-box-pass-1"})"), ok);
  EXPECT_EQ(type(), Resp("200 OK", kJson, R"({"hasPassword":true})"));
  // The \n in the wanted body is a backslash and an n, the JSON escape of a newline, because the
  // literal is raw.
  EXPECT_EQ(
      Post("/secrets/update", R"({"type":"input","passwordCurrent":"wrong","passwordNew":"x"})"),
      Resp("400 Bad Request", kJson, R"({"error":"Invalid Password\n"})"));
  EXPECT_EQ(Post("/secrets/update", "not json"),
            Resp("400 Bad Request", kJson, R"({"error":"Cant parse body"})"));
  // With clearUserPassword set as well, the request is answered ok but a password remains. The
  // same request without it, further down, leaves none.
  EXPECT_EQ(Post("/secrets/update", R"({"clearUserPassword":true,"resetPassword":true})"), ok);
  EXPECT_EQ(type(), Resp("200 OK", kJson, R"({"hasPassword":true})"));
  EXPECT_EQ(Post("/secrets/update", R"({"type":"input","passwordCurrent":"Black-box-pass-1"})"),
            ok);
  EXPECT_EQ(Post("/secrets/update", R"({"resetPassword":true})"), ok);
  EXPECT_EQ(type(), Resp("200 OK", kJson, R"({"hasPassword":false})"));
  EXPECT_EQ(server_->Log().find("Black-box-pass-1"), std::string::npos)
      << "a password must never be logged";
}

TEST_F(SecretsLogUpdaterBlackBox, LogRoutes) {
  // In the raw literal \n is a JSON escape, so the service receives a text with a real newline,
  // followed by what looks like a log entry of its own.
  EXPECT_EQ(
      Post("/log/", R"({"level":"error","text":"page line\n2026-01-01T00:00:00Z EMERG: forged"})"),
      Resp("200 OK", kJson, "{}"));
  // The newline must be written as a backslash and an n, which keeps the page's text on one line
  // under the ERROR prefix. The final \n is the real end of the log line.
  EXPECT_TRUE(
      server_->WaitForLog("ERROR: WebView: page line\\n2026-01-01T00:00:00Z EMERG: forged\n", 1))
      << server_->Log();
  EXPECT_EQ(server_->Log().find("\n2026-01-01T00:00:00Z EMERG: forged"), std::string::npos);
  EXPECT_EQ(
      Post("/log/", "nope"),
      Resp("400 Bad Request", {"Content-Type: text/plain; charset=utf-8"}, "Cant parse JSON data"));
  EXPECT_EQ(
      Post("/log/flush", ""),
      Resp("200 OK", kJson, R"({"message":"Log file flushed successfully","status":"success"})"));
  // The support export: the Wi-Fi networks from netsh, then the diagnostics script beside the
  // service, each line of it through the Windows-command stand-ins.
  fs::copy_file(TV_BINARY_DIR "/service/daemon/wg_report.ps1", server_->dir() + "/wg_report.ps1");
  EXPECT_EQ(Post("/log/app_helper_logs", ""), Resp("200 OK", {}));
  ASSERT_TRUE(server_->WaitForLog("INFO: Extra logs: ", 1)) << server_->Log();
  std::string log = server_->Log();
  // Cuts out the export's single log line, so that the parts below must be in the export itself
  // and not elsewhere in the log. The wait above guarantees that the prefix is found.
  std::string extra = log.substr(log.find("INFO: Extra logs: "));
  extra = extra.substr(0, extra.find('\n'));
  for (const char* part :
       {"Interface name : Wi-Fi", "SSID 1 : TivoranLab", "BSSID 1",
        "WireGuard tunnel services:", "Network adapters:", "IfIndex Status",
        "IPv4 interfaces:", "InterfaceMetric", "Default routes:", "Interface List"})
    EXPECT_NE(extra.find(part), std::string::npos) << part << " missing from the export: " << log;
  EXPECT_EQ(log.find("Error while running wg_report.ps1"), std::string::npos);
}

TEST_F(SecretsLogUpdaterBlackBox, OldPackageRemoval) {
  EXPECT_EQ(Post("/updater/linux/old/uninstall", "", "DELETE"), Resp("200 OK", {}));
  // The order is part of the expectation: remove first, then purge. The lines start with dpkg
  // because the script records only what follows sudo.
  EXPECT_EQ(Calls(), "dpkg --remove tivoran-desktop\ndpkg --purge tivoran-desktop\n");
  // Creates the empty marker file that the script looks for. From here on the remove step still
  // succeeds and only the purge fails.
  std::ofstream(bin_ + "/fail-purge") << "";
  EXPECT_EQ(Post("/updater/linux/old/uninstall", "", "DELETE"), Resp("400 Bad Request", {}));
  // The log line carries the tool's error output, its newline written as a backslash and an n, and
  // then the exit status.
  EXPECT_TRUE(
      server_->WaitForLog("ERROR: Error while deleting old app dpkg: error\\n, exit status 1", 1))
      << server_->Log();
}
