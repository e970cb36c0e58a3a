/*
 * Runs the speed-test server client against fake_testserver processes and checks both the events a
 * consumer sees and the requests the server recorded. NewTestClient builds a client through the
 * factory, a transfer is started, and Consume drains its two channels into one ordered list of
 * Events. The channels are unbuffered, so a transfer moves on only while they are read or its
 * context is cancelled. Records are read after Consume has returned, when the transfer is over.
 */
#include "speedtest/client/http/spserver/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kit/format.h"
#include "lab/speedtest/fake_process.h"
#include "speedtest/client/http/errors.h"

namespace tv::speedtest::spserver {
namespace {

using lab::FakeProcess;
using lab::LabBinary;
using lab::ReadRecords;
using lab::TempFile;

// What a consumer saw, in order: counts as numbers, an error as its text.
struct Event {
  bool error = false;
  int64_t count = 0;
  std::string text;
  friend bool operator==(const Event&, const Event&) = default;
};
// GoogleTest finds this by its name and argument type, so a failed comparison of event lists
// prints counts and error texts.
void PrintTo(const Event& e, std::ostream* os) {
  *os << (e.error ? "error(" + e.text + ")" : std::to_string(e.count));
}
Event Count(int64_t n) {
  return {false, n, ""};
}
Event Err(std::string t) {
  return {true, 0, std::move(t)};
}

// Reads both channels until both are closed; `stop_after` cancels after that many counts.
std::vector<Event> Consume(const Transfer& t, CancelFunc cancel = nullptr, size_t stop_after = 0) {
  std::vector<Event> out;
  // A channel that has closed is replaced by a default-constructed Chan in the Select below;
  // otherwise the closed one would keep being chosen and the loop would spin.
  bool counts_open = true, errors_open = true;
  size_t seen = 0;
  while (counts_open || errors_open) {
    std::optional<int64_t> c;
    std::optional<Error> e;
    int i = Select(OnRecv(counts_open ? t.counts : Chan<int64_t>(), c),
                   OnRecv(errors_open ? t.errors : Chan<Error>(), e));
    if (i == 0) {
      // An empty optional from a receive means that the channel is closed, not that a count of
      // zero arrived.
      if (!c)
        counts_open = false;
      else
        out.push_back(Count(*c)), ++seen;
      if (cancel && seen == stop_after) cancel();
    } else {
      if (!e)
        errors_open = false;
      else
        out.push_back(Err(e->Message()));
    }
  }
  return out;
}

// Adds up the counts from index `from` on, with errors as zero; from = 1 leaves out a download's
// header estimate.
int64_t Sum(const std::vector<Event>& ev, size_t from = 0) {
  int64_t s = 0;
  for (size_t i = from; i < ev.size(); ++i) s += ev[i].error ? 0 : ev[i].count;
  return s;
}

struct TestServer {
  // Further flags choose the fake's status, body, version or stall; the started flag is for the
  // test to assert.
  explicit TestServer(std::vector<std::string> flags = {}) : record("srv") {
    flags.insert(flags.end(), {"--record", record.path()});
    started = fake.Start(LabBinary("fake_testserver"), flags);
  }
  TempFile record;
  FakeProcess fake;
  bool started = false;
};

const std::string kToken = "tok-12345";  // T = 9
const std::string kAgent = "agent/1.0";  // A = 9

std::shared_ptr<Client> NewTestClient(std::optional<std::string> version,
                                      std::string agent = kAgent) {
  defaultHttpSpeedtestClientFactory f(kToken, agent, std::nullopt);
  // Without buffers the factory takes its defaults, 524288 bytes for reading and for writing.
  return f.New(std::nullopt, version);
}

TEST(SpeedtestServerClientTest, DownloadCountsHeaderEstimateThenBody) {
  TestServer srv;
  ASSERT_TRUE(srv.started);
  auto c = NewTestClient("1.0");
  server::util::defaultBufferService bufs(524288);
  // The small size fits into one read. The large one needs at least six counts, because none may
  // exceed the 524288-byte read buffer.
  for (int64_t size : {int64_t(1000), int64_t(3000000)}) {
    auto ev =
        Consume(c->DownloadFile(Context::Background(), size, bufs.Get(524288), srv.fake.Url()));
    ASSERT_GE(ev.size(), 2u);
    // The estimate is 243 plus the 9 characters of the token. The agent's length is not in it,
    // since DownloadFile computes the estimate before it sets User-Agent.
    EXPECT_EQ(ev[0], Count(243 + 9));
    EXPECT_EQ(Sum(ev, 1), size);
    for (const auto& e : ev) {
      EXPECT_FALSE(e.error) << e.text;
      EXPECT_GT(e.count, 0);
      EXPECT_LE(e.count, 524288);
    }
  }
  auto reqs = ReadRecords(srv.record.path());
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/download?size=1000");
  const std::string& head = reqs[0].head;
  EXPECT_TRUE(head.starts_with("GET /download?size=1000 HTTP/1.1\r\nHost: 127.0.0.1:")) << head;
  for (const char* line : {"\r\nX-Test-Token: tok-12345\r\n", "\r\nAccept-Encoding: identity\r\n",
                           "\r\nUser-Agent: agent/1.0\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line;
}

TEST(SpeedtestServerClientTest, DownloadErrorStatusCountsEstimateThenError) {
  TestServer srv({"--status", "404", "--body", "x"});
  ASSERT_TRUE(srv.started);
  auto c = NewTestClient("1.0");
  auto ev =
      Consume(c->DownloadFile(Context::Background(), 1000,
                              server::util::defaultBufferService(1024).Get(1024), srv.fake.Url()));
  // The estimate is sent as soon as the headers arrive, whatever the status. The body of an error
  // answer goes into the error text and is not counted, so there are exactly two events.
  EXPECT_EQ(ev, (std::vector<Event>{
                    Count(252), Err("HTTP Request Failed\nHTTP Request FAILED with 404 : 'x'")}));
}

// An upload's counts: the head as it went on the wire first, then the body's pieces of 32 KiB
// (those that queued up while the consumer was busy go on as one count), in all the head and the
// body, without errors.
void ExpectUploadCounts(const std::vector<Event>& ev, size_t head, int64_t size) {
  ASSERT_FALSE(ev.empty());
  // Not an equality: pieces that queued behind the head may already have been added to the first
  // count.
  EXPECT_GE(ev[0].count, static_cast<int64_t>(head));
  EXPECT_EQ(Sum(ev), static_cast<int64_t>(head) + size);
  for (const Event& e : ev) {
    EXPECT_FALSE(e.error) << e.text;
    EXPECT_GT(e.count, 0);
  }
}

TEST(SpeedtestServerClientTest, RawUploadCountsItsHeadAndBody) {
  TestServer srv;
  ASSERT_TRUE(srv.started);
  auto c = NewTestClient("1.0");
  server::util::defaultBufferService bufs(524288);
  auto ev = Consume(
      c->UploadFile(Context::Background(), 1000000, true, bufs.Get(524288), srv.fake.Url()));
  // The head's length varies, for example with the digits of the port, so the expected sum uses
  // the recorded head and not a constant.
  auto reqs = ReadRecords(srv.record.path());
  ASSERT_EQ(reqs.size(), 1u);
  ExpectUploadCounts(ev, reqs[0].head.size(), 1000000);
  EXPECT_EQ(reqs[0].bodyLength, 1000000);
  const std::string& head = reqs[0].head;
  EXPECT_TRUE(head.starts_with("POST /upload HTTP/1.1\r\n")) << head;
  for (const char* line :
       {"\r\nContent-Type: application/octet-stream\r\n", "\r\nContent-Length: 1000000\r\n",
        "\r\nX-Test-Token: tok-12345\r\n", "\r\nUser-Agent: agent/1.0\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line;
  // The length is known in advance, so the body is not sent chunked.
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos);
  // With an Expect line the client could wait for the server's go-ahead before the body, and that
  // wait would distort the measurement.
  EXPECT_EQ(head.find("Expect"), std::string::npos);
}

TEST(SpeedtestServerClientTest, LegacyUploadIsMultipartWithoutAgentLine) {
  TestServer srv;
  ASSERT_TRUE(srv.started);
  auto c = NewTestClient("", "");  // an empty version is no version; an empty agent sends no line
  EXPECT_FALSE(c->ServerVersion.has_value());
  // Drawn once per process, so this is the very value the client puts into its request.
  const std::string& b = api::multipartBoundary();
  ASSERT_TRUE(b.starts_with("spData"));
  server::util::defaultBufferService bufs(524288);
  const int64_t n = 1000000;
  auto ev =
      Consume(c->UploadFile(Context::Background(), n, false, bufs.Get(524288), srv.fake.Url()));

  auto reqs = ReadRecords(srv.record.path());
  ASSERT_EQ(reqs.size(), 1u);
  // The multipart frame around the data is not counted.
  ExpectUploadCounts(ev, reqs[0].head.size(), n);
  // The boundary occurs once in the preamble and once in the closing line. The fixed text around
  // it is 111 bytes in the preamble and 8 in the closing line, 119 together.
  EXPECT_EQ(reqs[0].bodyLength, n + 2 * static_cast<int64_t>(b.size()) + 119);
  EXPECT_EQ(reqs[0].head.find("User-Agent"), std::string::npos) << reqs[0].head;
  EXPECT_NE(reqs[0].head.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"),
            std::string::npos);
  EXPECT_NE(
      reqs[0].head.find("\r\nContent-Length: " + std::to_string(n + 2 * b.size() + 119) + "\r\n"),
      std::string::npos);
  EXPECT_TRUE(reqs[0].bodyHead.starts_with(
      "--" + b +
      "\r\nContent-Disposition: form-data; name=\"speed\"; filename=\"upload\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n"));
  EXPECT_TRUE(reqs[0].bodyTail.ends_with("\r\n--" + b + "--\r\n"));
}

TEST(SpeedtestServerClientTest, UploadErrorStatusAndEmptyUpload) {
  TestServer failing({"--status", "500", "--body", "busy"});
  ASSERT_TRUE(failing.started);
  auto c = NewTestClient("1.0");
  server::util::defaultBufferService bufs(524288);
  auto ev = Consume(
      c->UploadFile(Context::Background(), 1000000, false, bufs.Get(524288), failing.fake.Url()));
  ASSERT_FALSE(ev.empty());
  // The error has to be last: UploadFile joins its counter thread before it sends the failure.
  EXPECT_EQ(ev.back(), Err("HTTP Request Failed\nHTTP Request FAILED with 500 : 'busy'"));
  // The server read the whole body before answering; the last piece's count is not reported
  // after an error answer.
  auto reqs = ReadRecords(failing.record.path());
  ASSERT_EQ(reqs.size(), 1u);
  // 1000000 bytes are 30 pieces of 32768, or 983040, and a last piece of 16960. A piece is
  // confirmed when the transport comes back for more or the upload succeeds, and neither happens
  // for the last one here.
  EXPECT_EQ(Sum(ev), static_cast<int64_t>(reqs[0].head.size()) + 1000000 - 16960);

  TestServer ok;
  ASSERT_TRUE(ok.started);
  // An upload of zero bytes succeeds without any event, so not even its head is counted; both
  // channels simply close.
  EXPECT_TRUE(
      Consume(c->UploadFile(Context::Background(), 0, true, bufs.Get(524288), ok.fake.Url()))
          .empty());
}

TEST(SpeedtestServerClientTest, HelloAndPing) {
  TestServer versioned({"--version", "2.1.0"});
  // Started without a version, this fake answers /hello with 404, which is how a server that tells
  // no version looks to the client.
  TestServer plain;
  TestServer failing({"--status", "500"});
  ASSERT_TRUE(versioned.started && plain.started && failing.started);
  auto c = NewTestClient(std::nullopt);
  auto hello = c->GetHello(Context::Background(), versioned.fake.Url());
  ASSERT_TRUE(hello.ok()) << hello.error().Message();
  EXPECT_EQ(hello->Version, "2.1.0");
  auto none = c->GetHello(Context::Background(), plain.fake.Url());
  ASSERT_FALSE(none.ok());
  // The typed error is looked up inside the joined one; asserting it here keeps the next line from
  // using a null pointer.
  ASSERT_NE(none.error().As<http::RestHttpError>(), nullptr);
  EXPECT_EQ(none.error().As<http::RestHttpError>()->Code, 404);

  // Any HTTP answer is a pong.
  auto ping = c->GetPing(Context::Background(), failing.fake.Url());
  ASSERT_TRUE(ping.ok()) << ping.error().Message();
  // The time starts at zero and is set only when headers arrive, so a positive value shows that
  // they did.
  EXPECT_GT(ping->count(), 0);
  EXPECT_LT(*ping, std::chrono::seconds(1));

  // The address is taken while the fake runs; after Stop the connection is refused, which is an
  // IOError.
  std::string url = plain.fake.Url();
  plain.fake.Stop();
  auto refused = c->GetPing(Context::Background(), url);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(http::IOError()));
  // This one fails while the request is being built, before any connection, and so carries the
  // other error.
  auto bad = c->GetPing(Context::Background(), "::bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(http::RestRequestCreationError()));
}

TEST(SpeedtestServerClientTest, OutsideTextsCannotReshapeTheRequest) {
  TestServer srv({"--version", "1.0"});
  ASSERT_TRUE(srv.started);
  // A token handed out by the directory that carries a line break is not sent at all.
  defaultHttpSpeedtestClientFactory f("tok\r\nX-Injected: 1", kAgent, std::nullopt);
  auto c = f.New(std::nullopt, "1.0");
  auto hello = c->GetHello(Context::Background(), srv.fake.Url());
  ASSERT_FALSE(hello.ok());
  // The request can be built with this token; it is the sending that refuses it, hence IOError and
  // not RestRequestCreationError.
  EXPECT_TRUE(hello.error().Is(http::IOError()));
  auto ev = Consume(c->DownloadFile(
      Context::Background(), 10, server::util::defaultBufferService(16).Get(16), srv.fake.Url()));
  // Just the error: the header estimate is sent only when an answer arrives, and none did.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].error);
  EXPECT_TRUE(ReadRecords(srv.record.path()).empty());

  // Server addresses from the directory are spoken to over HTTP(S) only.
  auto plain = NewTestClient("1.0");
  for (const char* url : {"file:///etc", "ftp://127.0.0.1:9", "gopher://127.0.0.1:9"}) {
    auto ping = plain->GetPing(Context::Background(), url);
    // These addresses do parse, unlike "::bad" above, so they get as far as the transport and fail
    // there.
    ASSERT_FALSE(ping.ok()) << url;
    EXPECT_TRUE(ping.error().Is(http::IOError())) << url;
  }
}

TEST(SpeedtestServerClientTest, CancelledStallEndsBothChannels) {
  // The fake stops sending after 100000 bytes of the body, far short of the size requested, so
  // only the cancel can end this download.
  TestServer srv({"--stall-after", "100000"});
  ASSERT_TRUE(srv.started);
  auto c = NewTestClient("1.0");
  server::util::defaultBufferService bufs(524288);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto t = c->DownloadFile(ctx, 1000000000, bufs.Get(524288), srv.fake.Url());
  auto start = std::chrono::steady_clock::now();
  // Take the header estimate and the first bytes, then wait on the stall and give up.
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  // Returns only when both channels have closed, so coming back at all is the main result of this
  // test.
  auto ev = Consume(t);
  // Joined before the first ASSERT: a failed one returns at once, and destroying a thread that can
  // still be joined ends the whole process.
  stopper.join();
  // A wide bound for slow machines; the cancel itself comes after 300 milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_GE(ev.size(), 1u);
  EXPECT_EQ(ev[0], Count(252));
  // An upper bound only, since bytes that arrived but were not yet handed over may be lost with
  // the cancelled context. For the same reason the test does not insist on an error event.
  EXPECT_LE(Sum(ev, 1), 100000);
}

}  // namespace
}  // namespace tv::speedtest::spserver
