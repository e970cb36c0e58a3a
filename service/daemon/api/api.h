// The service's local HTTP API: one server on 127.0.0.1 at API_PORT, started once the token
// pipe serves, with the route table of router.h and the WebSocket of websocket.h.
//
//   tv::api::Api api;
//   api.router().Handle("GET", "/networking/hostname", handler);  // packages, before Start
//   auto hub = api.hub();   // the WebSocket's senders, for the packages that send frames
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
  // A request's head, and the trailer fields of a chunked body with it, at most this long.
  uint32_t head_limit = 16u << 10;
  // Open connections at most, WebSocket connections included. A new one beyond it closes the
  // oldest WebSocket that is not the current client (it gets no frames), else the connection
  // that has waited longest without a handler at work (a keep-alive connection left idle, a
  // slow head), so idle connections never lock a real request out.
  size_t max_connections = 512;
  // A connection waiting for its next request is closed after `idle_timeout`; a request's
  // head must arrive within `head_timeout` of its first byte, its body within `body_timeout`
  // of the head; an answer that the client does not take within `write_timeout` ends the
  // connection.
  // Handlers of the expensive routes (key generation, key derivation) run on a pool of their
  // own with this many threads, so that a burst of them leaves the other routes served; at
  // most `expensive_queue` more wait for a thread, and one beyond that is answered 503 at once
  // rather than holding its connection for minutes.
  size_t expensive_workers = 2;
  size_t expensive_queue = 32;
  // Request body bytes that all connections together may hold at once (a chunked body counts
  // its route's bound): a request whose body does not fit is answered 503 before its body is
  // read. After a body of `large_body` bytes or more, freed memory goes back to the system.
  size_t body_budget = 64u << 20;
  size_t large_body = 1u << 20;
  Duration idle_timeout = std::chrono::seconds(60);
  Duration head_timeout = std::chrono::seconds(10);
  Duration body_timeout = std::chrono::seconds(60);
  Duration write_timeout = std::chrono::seconds(60);
};

class Api {
 public:
  // `hub`: the event channel this API serves, when the caller made it before the API (for the
  // packages made earlier that send frames); by default the API makes its own.
  explicit Api(ServerOptions options = {}, std::shared_ptr<WebSocketHub> hub = nullptr);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  Router& router() { return router_; }
  // The event channel: handed to the packages that send frames.
  const std::shared_ptr<WebSocketHub>& hub() const { return hub_; }

  // Keeps the authenticator, reads API_PORT ("8080" when empty) and starts the listener task,
  // which waits for the token pipe to serve, binds 127.0.0.1:<port> (a failure ends the
  // process) and serves. Returns at once; the error is always empty. Called once.
  Error Start(std::shared_ptr<auth::Authenticator> authenticator);

  // Stops accepting, lets answers in progress finish and closes every connection, waiting
  // at most `limit`; then the server is gone for good.
  Error Shutdown(Duration limit = std::chrono::seconds(2));

  // The bound port once listening, else 0.
  uint16_t port() const { return port_.load(); }
  // Open HTTP connections (WebSocket connections are counted by the event channel, and both
  // against `max_connections`).
  size_t OpenConnections() const;

  struct Server;  // the running server, inside api.cpp

 private:
  ServerOptions options_;
  Router router_;
  std::shared_ptr<WebSocketHub> hub_;
  std::unique_ptr<Server> server_;
  std::atomic<uint16_t> port_{0};
};

}  // namespace tv::api
