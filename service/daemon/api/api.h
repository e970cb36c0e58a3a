// The service's local HTTP API: one server on 127.0.0.1 at API_PORT, started once the token
// pipe serves, with the route table of router.h and the WebSocket of websocket.h.
//
//   tv::api::Api api;
//   api.router().Handle("GET", "/networking/hostname", handler);  // packages, before Start
//   api.Start(authenticator);   // returns at once; binds when authenticator->Ready() fires
//   ...
//   api.Shutdown(std::chrono::seconds(2));
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "daemon/api/router.h"
#include "daemon/api/websocket.h"
#include "kit/clock.h"
#include "kit/error.h"

namespace tv::auth {
class Authenticator;
}

namespace tv::api {

struct ServerOptions {
  int io_threads = 2;       // network threads: parse, check and write, never run a handler
  size_t workers = 4;       // handler threads kept for the steady load
  size_t max_workers = 64;  // the pool grows to this while handlers wait
  size_t body_limit = 32u << 20;
};

class Api {
 public:
  explicit Api(ServerOptions options = {});
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  Router& router() { return router_; }

  // Keeps the authenticator, reads API_PORT ("8080" when empty) and starts the listener task,
  // which waits for the token pipe to serve, binds 127.0.0.1:<port> (a failure ends the
  // process) and serves. Returns at once; the error is always empty. Called once.
  Error Start(std::shared_ptr<auth::Authenticator> authenticator);

  // Stops accepting, lets answers in progress finish and closes every connection, waiting
  // at most `limit`; then the server is gone for good.
  Error Shutdown(Duration limit = std::chrono::seconds(2));

  // The bound port once listening, else 0.
  uint16_t port() const { return port_.load(); }

  struct Server;  // the running server, inside api.cpp

 private:
  ServerOptions options_;
  Router router_;
  std::unique_ptr<Server> server_;
  std::atomic<uint16_t> port_{0};
};

// Test hook: when TIVORAN_TEST_FRAME_FIFO names a path, Start makes a FIFO there; every line
// written to it, "<type> <payload JSON>", goes out as one frame to the current client.
// Unset (the default), there is no hook.

}  // namespace tv::api
