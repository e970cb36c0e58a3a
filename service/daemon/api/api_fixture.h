// For the API's tests in process: a running API on a free port of 127.0.0.1, its token pipe
// served in a temporary folder, with a WebSocket client to dial it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "daemon/api/api.h"
#include "daemon/api/websocket.h"
#include "daemon/auth/auth.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::api::apitest {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

inline const std::string kToken(64, 'c');

// A running API on a free port with a served pipe in a temporary folder; a derived fixture sets
// `options_` in its constructor and its routes in ConfigureRoutes.
class ApiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("API_PORT", "0", 1);
    auth::Options opt;
    opt.console_user = []() -> Result<uid_t> { return getuid(); };
    auth_ = auth::Authenticator::WithToken(kToken, opt);
    auth_->Serve(Context::Background(), dir_ + "/auth.sock");
    api_ = std::make_unique<Api>(options_);
    hub().SetPingTargetsClearer([this] { ++cleared_; });
    ConfigureRoutes(api_->router());
    ASSERT_FALSE(api_->Start(auth_));
    ASSERT_TRUE(testkit::WaitUntil([&] { return api_->port() != 0; }));
  }
  void TearDown() override {
    if (api_) {
      EXPECT_FALSE(api_->Shutdown());
    }
    api_.reset();
    auth_.reset();
  }
  virtual void ConfigureRoutes(Router&) {}

  // The API's own event channel.
  WebSocketHub& hub() { return *api_->hub(); }

  // A connected WebSocket client (the desktop application's: no Origin header).
  std::unique_ptr<beast::websocket::stream<tcp::socket>> Dial() {
    auto ws = std::make_unique<beast::websocket::stream<tcp::socket>>(ioc_);
    ws->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), api_->port()));
    ws->set_option(beast::websocket::stream_base::decorator([](beast::websocket::request_type& r) {
      r.set(beast::http::field::authorization, "Bearer " + kToken);
    }));
    const uint64_t before = hub().AcceptedConnections();
    ws->handshake("127.0.0.1", "/ws");
    // The server makes the connection current just after its 101.
    EXPECT_TRUE(testkit::WaitUntil([&] { return hub().AcceptedConnections() != before; }));
    return ws;
  }

  static std::string Read(beast::websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer b;
    ws.read(b);
    EXPECT_TRUE(ws.got_text());
    return beast::buffers_to_string(b.data());
  }

  ServerOptions options_;
  net::io_context ioc_;
  testkit::TempDir tmp_{"tv-ws"};
  std::string dir_ = tmp_.path();
  std::shared_ptr<auth::Authenticator> auth_;
  std::unique_ptr<Api> api_;
  std::atomic<int> cleared_{0};
};

}  // namespace tv::api::apitest
