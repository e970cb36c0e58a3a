#include "daemon/api/api.h"

#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon/api/frame_hook.h"
#include "daemon/api/worker_pool.h"
#include "daemon/auth/auth.h"
#include "daemon/logger/log.h"
#include "daemon/util/env.h"
#include "kit/context.h"
#include "kit/format.h"

namespace tv::api {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class HttpSession;

struct Api::Server {
  explicit Server(const ServerOptions& o)
      : ioc(std::make_unique<net::io_context>(o.io_threads)),
        work(net::make_work_guard(*ioc)),
        pool(std::make_unique<WorkerPool>(o.workers, o.max_workers)) {}

  // Shutdown takes these down in order (pool, acceptor, network loop) while the session
  // registry below still exists: sessions left in their queues unregister as they go.
  std::unique_ptr<net::io_context> ioc;
  net::executor_work_guard<net::io_context::executor_type> work;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::thread> io_threads;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<auth::Authenticator> authenticator;
  const Router* router = nullptr;
  size_t body_limit = 0;

  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable cv;
  std::map<HttpSession*, std::weak_ptr<HttpSession>> sessions;

  Context ctx = Context::Background();
  CancelFunc cancel;
  std::thread listener;
  std::unique_ptr<FrameHook> hook;

  void Accept();
  void Forget(HttpSession* s) {
    std::lock_guard l(mu);
    sessions.erase(s);
    cv.notify_all();
  }
};

// One HTTP connection: read a request, route it, answer it (handlers on the pool), repeat.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Api::Server& server)
      : stream_(std::move(socket)), server_(server) {}
  ~HttpSession() { server_.Forget(this); }

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // Service stop: an idle connection is closed now, a busy one after its answer.
  void Stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard l(self->mu_);
      if (self->reading_) self->CloseLocked();
    });
  }

 private:
  void Read() {
    std::lock_guard l(mu_);
    ReadLocked();
  }

  void ReadLocked() {
    if (server_.stopping) return CloseLocked();
    parser_.emplace();
    parser_->body_limit(server_.body_limit);
    reading_ = true;
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    {
      std::lock_guard l(mu_);
      reading_ = false;
    }
    if (ec == http::error::end_of_stream || ec == net::error::operation_aborted ||
        ec == net::error::eof || ec == net::error::connection_reset ||
        ec == net::error::bad_descriptor) {
      return Close();
    }
    if (ec) {
      // Malformed or too large: answer once and end the connection.
      Response r{400, "400 Bad Request", {}};
      Finish(r, {});
      head_ = false;
      return Write(std::move(r), 11, false);
    }
    req_ = parser_->release();
    head_ = req_.method() == http::verb::head;
    Router::Outcome out = server_.router->Route(req_, *server_.authenticator);
    const unsigned version = req_.version();
    const bool keep_alive = req_.keep_alive() && out.response.status != 400;
    switch (out.kind) {
      case Router::Outcome::kAnswer:
        Finish(out.response, out.extra_headers);
        return Write(std::move(out.response), version, keep_alive);
      case Router::Outcome::kWebSocket:
        if (auto refusal = ws::CheckUpgrade(req_, *server_.authenticator)) {
          // A client that asked to switch protocols gets no second request on this connection.
          Finish(*refusal, out.extra_headers);
          return Write(std::move(*refusal), version, false);
        }
        return ws::Accept(std::move(stream_), std::move(req_));
      case Router::Outcome::kHandler:
        server_.pool->Post(
            [self = shared_from_this(), out = std::move(out), version, keep_alive]() mutable {
              Response r;
              {
                Request view(self->req_, std::move(out.path), std::move(out.query),
                             std::move(out.vars));
                try {
                  r = (*out.handler)(view);
                } catch (const std::exception& e) {
                  logger::Errorf("API handler failed: %s", e.what());
                  r = ErrorResponse(500, "internal error");
                }
              }
              Finish(r, out.extra_headers);
              // The answer starts from this thread: nothing else touches the connection while its
              // handler runs, and the send goes out now instead of after a hop to the network
              // threads. The write completes on the connection's strand.
              self->Write(std::move(r), version, keep_alive);
            });
        return;
    }
  }

  // Sends the answer, then reads the next request. The whole answer usually fits the socket's
  // buffer: it goes out at once from the calling thread (a handler's, or a network thread),
  // and the next read starts there too, without a hop between threads. What does not fit is
  // written when the client takes it, without a time limit.
  void Write(Response r, unsigned version, bool keep_alive) {
    http::response<http::string_body> res(static_cast<http::status>(r.status), version);
    for (auto& [k, v] : r.headers) res.insert(k, v);
    res.body() = std::move(r.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    // An answer to HEAD tells the length of its body but carries none.
    if (head_) res.body().clear();
    std::ostringstream wire_stream;
    wire_stream << res;
    std::string wire = std::move(wire_stream).str();

    std::lock_guard l(mu_);
    size_t sent = 0;
    int error = 0;
    while (sent < wire.size()) {
      ssize_t n = ::send(stream_.socket().native_handle(), wire.data() + sent, wire.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        error = n < 0 ? errno : EPIPE;
        break;
      }
    }
    if (sent == wire.size()) return keep_alive ? ReadLocked() : CloseLocked();
    // Errors of writing an answer are ignored: the connection just ends.
    if (error != EAGAIN && error != EWOULDBLOCK) return CloseLocked();
    auto rest = std::make_shared<std::string>(wire.substr(sent));
    net::async_write(stream_, net::buffer(*rest),
                     [self = shared_from_this(), rest, keep_alive](beast::error_code ec, size_t) {
                       if (ec || !keep_alive) return self->Close();
                       self->Read();
                     });
  }

  void Close() {
    std::lock_guard l(mu_);
    CloseLocked();
  }

  void CloseLocked() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  Api::Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  RawRequest req_;
  bool head_ = false;
  // Guards the socket's use between a handler's thread and the network threads (the answer,
  // the next read, the close at service stop) and `reading_`.
  std::mutex mu_;
  bool reading_ = false;
};

void Api::Server::Accept() {
  acceptor->async_accept(net::make_strand(*ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopping) return;
    if (ec) {
      // Out of file handles and the like pass; anything else ends serving.
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::no_memory || ec == net::error::connection_aborted) {
        auto t = std::make_shared<net::steady_timer>(acceptor->get_executor(),
                                                     std::chrono::milliseconds(10));
        t->async_wait([this, t](beast::error_code) {
          if (!stopping) Accept();
        });
        return;
      }
      logger::Errorf("HTTP server error: %s", ec.message());
      return;
    }
    auto s = std::make_shared<HttpSession>(std::move(socket), *this);
    {
      std::lock_guard l(mu);
      sessions[s.get()] = s;
    }
    s->Run();
    Accept();
  });
}

Api::Api(ServerOptions options) : options_(options) {}

Api::~Api() {
  Shutdown();
}

namespace {

Result<uint16_t> ParsePort(const std::string& text) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 65535) {
    return Errorf("invalid port %q", text);
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

Error Api::Start(std::shared_ptr<auth::Authenticator> authenticator) {
  server_ = std::make_unique<Server>(options_);
  Server& s = *server_;
  s.authenticator = std::move(authenticator);
  s.router = &router_;
  s.body_limit = options_.body_limit;
  std::tie(s.ctx, s.cancel) = WithCancel(Context::Background());
  for (int i = 0; i < options_.io_threads; ++i) s.io_threads.emplace_back([&s] { s.ioc->run(); });

  // A test setting: read quietly, as it is unset in every real run.
  if (const char* fifo = std::getenv("TIVORAN_TEST_FRAME_FIFO"); fifo && *fifo) {
    s.hook = std::make_unique<FrameHook>(fifo);
  }

  std::string port_text = util::GetEnvString("API_PORT");
  if (port_text.empty()) port_text = "8080";
  s.listener = std::thread([this, &s, port_text] {
    std::optional<Unit> fired;
    if (Select(OnRecv(s.authenticator->Ready(), fired), OnDone(s.ctx)) == 1) return;
    const std::string address = "127.0.0.1:" + port_text;
    beast::error_code ec;
    auto port = ParsePort(port_text);
    if (!port.ok()) logger::Panicf("failed to bind API on %s: %v", address, port.error());
    auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(*s.ioc));
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), *port);
    if (!acceptor->open(ep.protocol(), ec) &&
        !acceptor->set_option(net::socket_base::reuse_address(true), ec) &&
        !acceptor->bind(ep, ec) &&
        !acceptor->listen(net::socket_base::max_listen_connections, ec)) {
      port_ = acceptor->local_endpoint().port();
      s.acceptor = std::move(acceptor);
    } else {
      logger::Panicf("failed to bind API on %s: %v", address, ec.message());
    }
    logger::Infof("API listening on 127.0.0.1:%v (localhost only)", port_text);
    net::post(s.acceptor->get_executor(), [&s] { s.Accept(); });
  });
  return {};
}

Error Api::Shutdown(Duration limit) {
  if (!server_) return {};
  Server& s = *server_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  s.cancel();
  if (s.listener.joinable()) s.listener.join();
  s.hook.reset();
  s.stopping = true;
  if (s.acceptor) {
    std::promise<void> closed;
    net::post(s.acceptor->get_executor(), [&] {
      beast::error_code ignored;
      s.acceptor->close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }
  // The sessions are stopped outside the registry's lock: a session whose last owner is this
  // list unregisters itself as it goes, which takes that lock.
  std::vector<std::shared_ptr<HttpSession>> open;
  {
    std::lock_guard l(s.mu);
    for (auto& [p, w] : s.sessions) {
      if (auto session = w.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->Stop();
  open.clear();
  ws::CloseAll();
  bool drained;
  {
    std::unique_lock l(s.mu);
    drained = s.cv.wait_until(l, deadline, [&] { return s.sessions.empty(); });
  }
  // WebSocket connections end on their own strands; give them what is left of the bound.
  while (ws::OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.work.reset();
  s.ioc->stop();
  for (auto& t : s.io_threads) t.join();
  s.pool->Join();
  s.pool.reset();
  s.acceptor.reset();
  ws::Forget();
  s.ioc.reset();
  server_.reset();
  return drained ? Error() : NewError("API shutdown: connections still open after the time limit");
}

}  // namespace tv::api
