// The event channel in process: payloads of the senders, the one current client, the ping
// seam, the write limit, and the server's stop.
#include "daemon/api/websocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include "daemon/api/api_fixture.h"
#include "daemon/logger/capture.h"
#include "kit/testing/temp_dir.h"

namespace tv::api {
namespace {

using namespace apitest;

struct Server {
  std::string name;
  int ping = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("name", &Server::name), json::Field("ping", &Server::ping));
  }
};
struct Ping {
  std::string id;
  int rtt = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("id", &Ping::id), json::Field("rtt", &Ping::rtt));
  }
};

TEST_F(ApiFixture, SendersWriteOneCompactFrameWithALineFeed) {
  auto ws = Dial();
  hub().SendSpeedStage("inet_down");
  hub().SendSpeedProgress("inet_down", 1250000);
  hub().SendSpeedFinished({1, 2}, {});
  hub().SendConnectionStatistics("s<e>&", 10, -1);
  hub().SendDiscoveredDevice(Server{"gw", 3}, "eth0");
  hub().SendSpeedStarted(Server{"a", 9});
  hub().SendPingResult(std::vector<Ping>{});
  hub().SendPingResult(std::vector<Ping>{{"dns", 12}});
  const char* want[] = {
      R"({"type":"speed_stage","payload":"inet_down"})",
      R"({"type":"speed_progress","payload":{"stage":"inet_down","speed":1250000}})",
      R"({"type":"speed_finished","payload":{"downValues":[1,2],"upValues":null}})",
      R"({"type":"connection_statistics","payload":{"invitationSecret":"s\u003ce\u003e\u0026","rx":10,"tx":-1}})",
      R"({"type":"discovery","payload":{"device":{"name":"gw","ping":3},"ifc":"eth0"}})",
      R"({"type":"speed_started","payload":{"name":"a","ping":9}})",
      R"({"type":"ping_result","payload":[]})",
      R"({"type":"ping_result","payload":[{"id":"dns","rtt":12}]})",
  };
  for (const char* w : want) EXPECT_EQ(Read(*ws), std::string(w) + "\n");
}

// No state is shared between two APIs: a frame sent through another hub reaches no client here.
TEST_F(ApiFixture, EachApiServesAHubOfItsOwn) {
  auto ws = Dial();
  Api other;
  other.hub()->SendSpeedStage("elsewhere");
  hub().SendSpeedStage("here");
  EXPECT_EQ(Read(*ws), "{\"type\":\"speed_stage\",\"payload\":\"here\"}\n");
  EXPECT_EQ(other.hub()->OpenConnections(), 0u);
  EXPECT_EQ(hub().OpenConnections(), 1u);
}

TEST_F(ApiFixture, AClientMessagePastTheBoundEndsItsConnection) {
  auto ws = Dial();
  beast::error_code ec;
  ws->write(net::buffer(std::string(100 << 10, 'x')), ec);
  beast::flat_buffer b;
  if (!ec) ws->read(b, ec);
  EXPECT_TRUE(ec) << "the connection ended";
  EXPECT_TRUE(testkit::WaitUntil([&] { return hub().OpenConnections() == 0; }));
}

// The targets are the current client's: a replaced connection that ends leaves them, or the
// latency panel of the page that is connected would go blank.
TEST_F(ApiFixture, OnlyTheCurrentClientsEndClearsThePingTargets) {
  auto first = Dial();
  auto second = Dial();
  first->close(beast::websocket::close_code::normal);
  ASSERT_TRUE(testkit::WaitUntil([&] { return hub().OpenConnections() == 1; }));
  EXPECT_EQ(cleared_.load(), 0) << "a replaced connection's end";
  hub().SendSpeedStage("inet_up");
  EXPECT_EQ(Read(*second), "{\"type\":\"speed_stage\",\"payload\":\"inet_up\"}\n");
  second->close(beast::websocket::close_code::normal);
  testkit::WaitUntil([&] { return cleared_ >= 1; });
  EXPECT_EQ(cleared_.load(), 1) << "the current client's end";
  hub().SendSpeedStage("dropped");  // no current client: nothing happens, nothing waits
}

TEST_F(ApiFixture, QuietConnectionsArePingedAndThoseThatDoNotAnswerClosed) {
  // Long enough that a live client on a loaded machine answers each ping in time.
  hub().SetIdleLimit(2s);
  auto silent = Dial();  // never reads, so it never answers a ping
  auto live = Dial();    // reads: the WebSocket layer answers each ping
  std::atomic<int> pings{0};
  live->control_callback([&](beast::websocket::frame_type kind, beast::string_view) {
    if (kind == beast::websocket::frame_type::ping) ++pings;
  });
  beast::flat_buffer b;
  std::optional<beast::error_code> read;
  live->async_read(b, [&](beast::error_code ec, size_t) { read = ec; });
  // Until the silent one is gone and the live one has been asked several times over.
  testkit::WaitUntil(
      [&] {
        ioc_.run_for(20ms);
        return read || (hub().OpenConnections() == 1 && pings >= 3);
      },
      30s);
  EXPECT_FALSE(read) << "the connection that answers stays: " << read->message();
  EXPECT_GE(pings.load(), 3);
  EXPECT_EQ(hub().OpenConnections(), 1u) << "the silent one is closed";
  EXPECT_EQ(cleared_.load(), 0) << "it was not the current client";
  hub().SendSpeedStage("inet_down");
  testkit::WaitUntil([&] {
    ioc_.run_for(20ms);
    return read.has_value();
  });
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read) << read->message();
  EXPECT_EQ(beast::buffers_to_string(b.data()),
            "{\"type\":\"speed_stage\",\"payload\":\"inet_down\"}\n");
}

TEST_F(ApiFixture, AClientThatStopsReadingIsDroppedAfterTheWriteLimit) {
  hub().SetWriteLimit(200ms);
  auto stalled = Dial();  // never reads
  const std::string big(1 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  // Enough to fill every socket buffer between the two ends several times over. Without the
  // limit the loop never ends; the bound only keeps a failure from hanging the run.
  for (int i = 0; i < 32; ++i) hub().SendMessage("speed_stage", big);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s)
      << "senders must not wait on a client that does not read";
  testkit::WaitUntil([&] { return cleared_ > 0; });
  EXPECT_EQ(cleared_.load(), 1) << "the dropped connection ends like any other";
  EXPECT_EQ(hub().OpenConnections(), 0u);
}

class SlowHandler : public ApiFixture {
 protected:
  void ConfigureRoutes(Router& r) override {
    ASSERT_FALSE(r.Handle("POST", "/log/flush", [this](const Request&) {
      started_.count_down();
      std::this_thread::sleep_for(300ms);
      return Response{200, "done", {}};
    }));
  }
  std::latch started_{1};
};

TEST_F(SlowHandler, ShutdownLetsAnswersFinishAndClosesTheRest) {
  auto ws = Dial();
  tcp::socket idle(ioc_);
  idle.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), api_->port()));

  tcp::socket busy(ioc_);
  busy.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), api_->port()));
  beast::http::request<beast::http::string_body> req{beast::http::verb::post, "/log/flush", 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.set("X-Tivoran-Client", "1");
  req.set(beast::http::field::authorization, kToken);
  beast::http::write(busy, req);
  started_.wait();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(api_->Shutdown(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Both reads are bounded: a server that fails to answer or close fails the test, not hangs it.
  beast::flat_buffer b;
  beast::http::response<beast::http::string_body> res;
  std::optional<beast::error_code> answered, closed;
  beast::http::async_read(busy, b, res, [&](beast::error_code ec, size_t) { answered = ec; });
  char c;
  idle.async_read_some(net::buffer(&c, 1), [&](beast::error_code ec, size_t) { closed = ec; });
  ioc_.run_for(5s);
  ASSERT_TRUE(answered) << "no answer on the busy connection";
  EXPECT_FALSE(*answered) << answered->message();
  EXPECT_EQ(res.body(), "done");
  ASSERT_TRUE(closed) << "the idle connection stays open";
  EXPECT_TRUE(*closed) << "an idle connection is closed";
  api_.reset();
}

// Sessions end on the network threads while the stop walks them; one that ends just as it is
// stopped must not hold the stop up.
TEST_F(ApiFixture, ShutdownWithManyIdleConnectionsEnds) {
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(ioc_));
    idle.back()->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), api_->port()));
  }
  ASSERT_TRUE(testkit::WaitUntil([&] { return api_->OpenConnections() == 200; }))
      << api_->OpenConnections() << " accepted";
  auto stopped = std::async(std::launch::async, [this] { return api_->Shutdown(2s); });
  if (stopped.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the stop hangs";
    std::abort();  // nothing can end the stuck stop; waiting on it would hang the run instead
  }
  EXPECT_FALSE(stopped.get());
  api_.reset();
}

TEST(ApiStart, WaitsForThePipeBeforeListening) {
  setenv("API_PORT", "0", 1);
  auto log = std::make_shared<logger::CaptureLogger>();
  auto previous = logger::Active();
  logger::SetActive(log);
  auth::Options opt;
  opt.console_user = []() -> Result<uid_t> { return NewError("no active console session"); };
  auto a = auth::Authenticator::WithToken(kToken, opt);
  testkit::TempDir dir("tv-ws");
  a->Serve(Context::Background(), dir / "auth.sock");
  Api api;
  EXPECT_FALSE(api.Start(a));
  // The pipe has tried and failed: the API had its chance to listen.
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return log->All().find("no active console session") != std::string::npos; }));
  EXPECT_EQ(api.port(), 0) << "no pipe, no port";
  EXPECT_FALSE(api.Shutdown());
  a.reset();
  logger::SetActive(previous);
}

}  // namespace
}  // namespace tv::api
