#include "daemon/api/api.h"

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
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
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon/api/refusal_log.h"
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
      : options(o),
        ioc(std::make_unique<net::io_context>(o.io_threads)),
        work(net::make_work_guard(*ioc)),
        pool(std::make_unique<WorkerPool>(o.workers, o.max_workers)),
        expensive_pool(std::make_unique<WorkerPool>(o.expensive_workers, o.expensive_workers)) {}

  const ServerOptions options;
  // Shutdown takes these down in order (pool, acceptor, network loop) while the session
  // registry below still exists: sessions left in their queues unregister as they go.
  std::unique_ptr<net::io_context> ioc;
  net::executor_work_guard<net::io_context::executor_type> work;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<WorkerPool> expensive_pool;
  // Expensive handlers queued or at work.
  std::atomic<size_t> expensive_taken{0};
  // Body bytes the connections hold or may still read (ServerOptions::body_budget).
  std::atomic<size_t> body_bytes{0};
  std::atomic<int64_t> last_trim_ns{0};
  std::vector<std::thread> io_threads;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<auth::Authenticator> authenticator;
  const Router* router = nullptr;
  WebSocketHub* hub = nullptr;

  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<HttpSession*, std::weak_ptr<HttpSession>> sessions;

  Context ctx = Context::Background();
  CancelFunc cancel;
  std::thread listener;

  void Accept();
  // At the connection cap: closes the oldest WebSocket that is not the current client, else
  // the connection that has waited longest with no handler at work. False when every
  // connection has a handler at work or is the current client.
  bool MakeRoom();
  // Closes the connections past their time limits, then comes back: one timer for all of them
  // costs less than one per read and write.
  void Sweep();
  std::unique_ptr<net::steady_timer> sweep_timer;
  // Takes `n` bytes of the body budget; false when they do not fit.
  bool TakeBody(size_t n) {
    size_t held = body_bytes.load();
    do {
      if (held + n > options.body_budget) return false;
    } while (!body_bytes.compare_exchange_weak(held, held + n));
    return true;
  }
  // Gives back what TakeBody took. `large`: the body was large enough that the memory freed
  // with it is worth returning to the system.
  void GiveBody(size_t n, bool large);
  void Forget(HttpSession* s) {
    std::lock_guard l(mu);
    sessions.erase(s);
    cv.notify_all();
  }
};

namespace {

// Nanoseconds of the monotonic clock at the kernel's tick: the time limits are seconds long,
// and this clock costs a fraction of the precise one on every request.
int64_t SteadyNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A frame answer for a request that cannot be read: no handler, no checks, the connection ends.
Response Malformed(unsigned status) {
  std::string text = std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status)));
  Response r{status, std::move(text), {}};
  if (status == 503) r.Set("Retry-After", "1");
  return r;
}

}  // namespace

// One HTTP connection: read a request's head, route and check it, then read the body the route
// allows, run the handler on the pool and answer; repeat.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  enum Phase : int { kIdle, kHead, kBody, kHandling, kWriting, kLingering, kClosed };

  HttpSession(tcp::socket socket, Api::Server& server)
      : stream_(std::move(socket)), server_(server), options_(server.options) {}
  ~HttpSession() {
    if (body_taken_ > 0) server_.GiveBody(body_taken_, false);
    server_.Forget(this);
  }

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard l(self->mu_);
      self->NextRequestLocked();
    });
  }

  // Service stop: a connection waiting for a request is closed now, a busy one after its answer.
  void Stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard l(self->mu_);
      if (self->phase_ != kHandling && self->phase_ != kWriting) self->CloseLocked();
    });
  }

  // Room for a new connection: closed unless a handler is at work on it.
  void Evict() {
    evicting_ = true;
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard l(self->mu_);
      if (self->phase_ != kHandling)
        self->CloseLocked();
      else
        self->evicting_ = false;  // a handler started meanwhile: it stays
    });
  }
  bool Evictable() const {
    int p = phase_.load();
    return p != kHandling && p != kClosed && !evicting_.load();
  }
  int64_t LastActive() const { return last_active_.load(); }

  // The sweep: a connection past its time limit is closed (its pending read or write ends).
  bool Expired(int64_t now) const {
    int64_t d = deadline_ns_.load();
    return d != 0 && d < now;
  }
  void Expire() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard l(self->mu_);
      if (self->Expired(SteadyNow())) self->CloseLocked();
    });
  }

  // Sends the answer, then goes on with the next request. The whole answer usually fits the
  // socket's buffer: it goes out at once from the calling thread (a handler's, or a network
  // thread), and the next read starts there too, without a hop between threads. What does not
  // fit is written as the client takes it, within the write limit.
  void Write(Response r, unsigned version, bool keep_alive) {
    std::lock_guard l(mu_);
    WriteLocked(std::move(r), version, keep_alive);
  }

 private:
  // With mu_ held: a fresh parser; what is already buffered (a pipelined request) is parsed on
  // the connection's strand, anything else waits for the client.
  void NextRequestLocked() {
    if (server_.stopping) return CloseLocked();
    parser_.emplace();
    parser_->header_limit(options_.head_limit);
    // The head is read without a body limit; the route's limit is set once the head passed.
    parser_->body_limit(boost::none);
    routed_ = false;
    linger_ = false;
    consumed_ = 0;
    head_bytes_ = 0;
    stalled_ = 0;
    phase_ = kIdle;
    SetDeadline(options_.idle_timeout);
    if (buffer_.size() == 0) return ReadMoreLocked();
    // Not from here: a client that pipelines many requests would otherwise nest one call per
    // request on this stack.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard l(self->mu_);
      self->phase_ = kHead;
      self->SetDeadline(self->options_.head_timeout);
      self->ParseLocked();
    });
  }

  void ReadMoreLocked() {
    if (phase_ == kClosed) return;
    auto space = buffer_.prepare(phase_ == kBody ? 64u << 10 : 8u << 10);
    stream_.async_read_some(space, [self = shared_from_this()](beast::error_code ec, size_t n) {
      std::lock_guard l(self->mu_);
      self->OnReadLocked(ec, n);
    });
  }

  void OnReadLocked(beast::error_code ec, size_t n) {
    if (phase_ == kClosed) return;
    // The client left, the time limit passed, or the service stops: the connection just ends.
    if (ec) return CloseLocked();
    buffer_.commit(n);
    if (phase_ == kIdle) {
      phase_ = kHead;
      SetDeadline(options_.head_timeout);
    } else {
      Touch();
    }
    ParseLocked();
  }

  // Feeds what is buffered to the parser and acts on what it found.
  void ParseLocked() {
    for (;;) {
      if (!routed_ && parser_->is_header_done()) {
        routed_ = true;
        head_bytes_ = consumed_;
        if (!OnHeadLocked()) return;
        continue;
      }
      if (routed_ && parser_->is_done()) return DispatchLocked();
      if (buffer_.size() == 0) return ReadMoreLocked();
      // A chunked body goes to the parser in slices no larger than what is left of the head's
      // limit: the parser takes a chunk's size line or the whole trailer section only once it
      // holds all of it, so a slice it cannot finish is one that is too long.
      const size_t allowance = std::max<size_t>(
          options_.head_limit - std::min<size_t>(head_bytes_, options_.head_limit), kMinAllowance);
      const bool sliced = routed_ && parser_->chunked() && buffer_.size() > allowance;
      auto input = buffer_.data();
      if (sliced) input = net::buffer(input.data(), allowance);
      beast::error_code ec;
      size_t used = 0;
      try {
        used = parser_->put(input, ec);
      } catch (const std::exception& e) {
        // The parser's own limits throw (a trailer field of 64 KiB and more): this request
        // fails, the service goes on.
        LogRefusal(logger::Level::kWarning, "API: unreadable request closed: %s", e.what());
        return FailLocked(400);
      }
      buffer_.consume(used);
      consumed_ += used;
      // Every step of the parser takes bytes or ends the message; one that does neither twice
      // would spin here.
      stalled_ = !ec && used == 0 && !parser_->is_done() ? stalled_ + 1 : 0;
      if (stalled_ > 1) return FailLocked(400);
      if (ec == http::error::need_more) {
        if (sliced) {
          if (used == 0) return FailLocked(431);
          continue;
        }
        // What the parser holds back is a chunk's size line or the trailer fields, which
        // count against the head's limit.
        if (routed_ && buffer_.size() > allowance) return FailLocked(431);
        return ReadMoreLocked();
      }
      if (ec == http::error::header_limit) return FailLocked(431);
      if (ec == http::error::body_limit) return FailLocked(413);
      if (ec) return FailLocked(400);
    }
  }

  // The head is complete: route and check it. True when the body is to be read next.
  bool OnHeadLocked() {
    const RawRequest& head = parser_->get();
    head_ = head.method() == http::verb::head;
    Router::Outcome out = server_.router->Route(head, *server_.authenticator);
    version_ = head.version();
    keep_alive_ = head.keep_alive() && out.response.status != 400;
    const bool body_pending = !parser_->is_done();
    switch (out.kind) {
      case Router::Outcome::kAnswer:
        Finish(out.response, out.extra_headers);
        // A refusal reads no body: the connection ends after the answer.
        if (body_pending) linger_ = true;
        WriteLocked(std::move(out.response), version_, keep_alive_ && !body_pending);
        return false;
      case Router::Outcome::kWebSocket:
        if (auto refusal = ws::CheckUpgrade(head, *server_.authenticator)) {
          // A client that asked to switch protocols gets no second request on this connection.
          Finish(*refusal, out.extra_headers);
          linger_ = body_pending;
          WriteLocked(std::move(*refusal), version_, false);
          return false;
        }
        phase_ = kClosed;
        deadline_ns_ = 0;
        server_.hub->Accept(std::move(stream_), parser_->release());
        return false;
      case Router::Outcome::kHandler:
        break;
    }
    if (body_pending) {
      auto length = parser_->content_length();
      if (length && *length > out.body_limit) {
        FailLocked(413);
        return false;
      }
      const size_t take = length ? size_t(*length) : out.body_limit;
      if (!server_.TakeBody(take)) {
        LogRefusal(logger::Level::kWarning,
                   "API: %s %s refused: request bodies in flight at the limit",
                   head.method_string(), out.path);
        FailLocked(503);
        return false;
      }
      body_taken_ = take;
      parser_->body_limit(out.body_limit);
      if (HasToken(head, http::field::expect, "100-continue")) SendLocked(kContinue);
      phase_ = kBody;
      SetDeadline(options_.body_timeout);
    }
    outcome_ = std::move(out);
    return true;
  }

  // The whole request is read: its handler runs on the pool.
  void DispatchLocked() {
    phase_ = kHandling;
    deadline_ns_ = 0;  // a handler takes the time it needs
    req_ = parser_->release();
    const bool expensive = outcome_.expensive;
    if (expensive && server_.expensive_taken.fetch_add(1) >=
                         options_.expensive_workers + options_.expensive_queue) {
      --server_.expensive_taken;
      LogRefusal(logger::Level::kWarning, "API: %s %s refused: too many expensive requests waiting",
                 req_.method_string(), outcome_.path);
      ReleaseRequest();
      Response busy = Malformed(503);
      Finish(busy, outcome_.extra_headers);
      return WriteLocked(std::move(busy), version_, keep_alive_);
    }
    WorkerPool& pool = expensive ? *server_.expensive_pool : *server_.pool;
    pool.Post([self = shared_from_this(), out = std::move(outcome_), version = version_,
               keep_alive = keep_alive_, expensive]() mutable {
      Response r;
      if (expensive && self->server_.stopping) {
        // The service stops: queued key generations would hold the stop up for seconds each.
        r = Malformed(503);
      } else {
        Request view(self->req_, std::move(out.path), std::move(out.query), std::move(out.vars));
        try {
          r = (*out.handler)(view);
        } catch (const std::exception& e) {
          logger::Errorf("API handler failed: %s", e.what());
          r = ErrorResponse(500, "internal error");
        } catch (...) {
          logger::Error("API handler failed");
          r = ErrorResponse(500, "internal error");
        }
      }
      if (expensive) --self->server_.expensive_taken;
      // Nothing else touches the connection while its handler runs.
      self->ReleaseRequest();
      Finish(r, out.extra_headers);
      self->Write(std::move(r), version, keep_alive);
    });
  }

  // The request is answered from here on: its body goes now, not when the connection's next
  // request replaces it (a keep-alive connection may idle for a minute holding 8 MiB).
  void ReleaseRequest() {
    req_ = RawRequest();
    if (body_taken_ == 0) return;
    server_.GiveBody(body_taken_, body_taken_ >= options_.large_body);
    body_taken_ = 0;
  }

  // A request that cannot be read or is too large: answered once, then the connection ends.
  void FailLocked(unsigned status) {
    Response r = Malformed(status);
    Finish(r, {});
    head_ = false;
    linger_ = true;
    WriteLocked(std::move(r), 11, false);
  }

  void WriteLocked(Response r, unsigned version, bool keep_alive) {
    if (phase_ == kClosed) return;
    phase_ = kWriting;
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

    size_t sent = 0;
    int error = SendLocked(wire, &sent);
    if (sent == wire.size()) return AfterAnswerLocked(keep_alive);
    // Errors of writing an answer are ignored: the connection just ends.
    if (error != EAGAIN && error != EWOULDBLOCK) return CloseLocked();
    auto rest = std::make_shared<std::string>(wire.substr(sent));
    SetDeadline(options_.write_timeout);
    net::async_write(stream_, net::buffer(*rest),
                     [self = shared_from_this(), rest, keep_alive](beast::error_code ec, size_t) {
                       std::lock_guard l(self->mu_);
                       if (ec) return self->CloseLocked();
                       self->AfterAnswerLocked(keep_alive);
                     });
  }

  void AfterAnswerLocked(bool keep_alive) {
    if (keep_alive) return NextRequestLocked();
    if (linger_) return LingerLocked();
    CloseLocked();
  }

  // Writes what the socket takes now; the error that stopped it (0 when all went out).
  int SendLocked(std::string_view wire, size_t* sent_out = nullptr) {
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
    if (sent_out) *sent_out = sent;
    return error;
  }

  // The answer went out while the client may still be sending a body nobody reads. Closing
  // now would reset the connection and could lose the answer on its way, so the sending side
  // is shut first and what still comes is read and dropped, within bounds.
  void LingerLocked() {
    phase_ = kLingering;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    SetDeadline(std::chrono::seconds(2));
    DrainLocked(0);
  }

  void DrainLocked(size_t drained) {
    if (phase_ == kClosed) return;
    buffer_.consume(buffer_.size());
    auto space = buffer_.prepare(64u << 10);
    stream_.async_read_some(space,
                            [self = shared_from_this(), drained](beast::error_code ec, size_t n) {
                              std::lock_guard l(self->mu_);
                              if (ec || drained + n > (1u << 20)) return self->CloseLocked();
                              self->DrainLocked(drained + n);
                            });
  }

  void CloseLocked() {
    if (phase_ == kClosed) return;
    phase_ = kClosed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void Touch() { last_active_ = SteadyNow(); }
  // Also counts as activity.
  void SetDeadline(Duration limit) {
    const int64_t now = SteadyNow();
    last_active_ = now;
    deadline_ns_ = now + limit.count();
  }

  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  // Room for a chunk's size line even after a head close to its limit.
  static constexpr size_t kMinAllowance = 256;

  beast::tcp_stream stream_;
  Api::Server& server_;
  const ServerOptions& options_;
  beast::flat_buffer buffer_;
  // Guards everything below and the socket's use between a handler's thread and the network
  // threads (the answer, the next read, the close at service stop).
  std::mutex mu_;
  std::optional<http::request_parser<http::string_body>> parser_;
  RawRequest req_;
  Router::Outcome outcome_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  bool routed_ = false;
  bool linger_ = false;
  size_t consumed_ = 0;    // bytes of this request the parser has taken
  size_t head_bytes_ = 0;  // of which the head
  size_t body_taken_ = 0;  // of the server's body budget
  int stalled_ = 0;
  // When the connection is closed unless it moved on (0: never); the server's sweep reads it.
  std::atomic<int64_t> deadline_ns_{0};
  std::atomic<int> phase_{kIdle};
  std::atomic<bool> evicting_{false};
  std::atomic<int64_t> last_active_{SteadyNow()};
};

void Api::Server::GiveBody(size_t n, bool large) {
  const size_t left = body_bytes.fetch_sub(n) - n;
  if (!large) return;
  // The allocator keeps what a large body freed in the arena of the thread that read it, for
  // good; one arena per network and handler thread adds up to gigabytes after a burst. Given
  // back when the last large body is gone, and at most once a second while they keep coming.
  const int64_t now = SteadyNow();
  int64_t last = last_trim_ns.load();
  if (left > 0 && now - last < 1000000000) return;
  if (!last_trim_ns.compare_exchange_strong(last, now)) return;
  malloc_trim(0);
}

bool Api::Server::MakeRoom() {
  // A WebSocket that another has replaced gets no frames: it goes first.
  if (hub->CloseOldestReplaced()) return true;
  std::shared_ptr<HttpSession> oldest;
  {
    // A session in the registry is whole while `mu` is held: its destructor unregisters it
    // first, under `mu`. No reference is dropped in here, as the last one would run that
    // destructor and wait for `mu`.
    std::lock_guard l(mu);
    HttpSession* pick = nullptr;
    for (auto& [p, w] : sessions) {
      if (!w.expired() && p->Evictable() && (!pick || p->LastActive() < pick->LastActive()))
        pick = p;
    }
    if (pick) oldest = sessions[pick].lock();
  }
  if (!oldest) return false;
  oldest->Evict();
  return true;
}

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
    size_t open;
    {
      std::lock_guard l(mu);
      open = sessions.size();
    }
    // Upgraded connections count too: they hold a file handle each as long as any other.
    open += hub->OpenConnections();
    if (open >= options.max_connections && !MakeRoom()) {
      // Every connection has a handler at work: this one waits for nothing and ends now.
      beast::error_code ignored;
      socket.close(ignored);
      return Accept();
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

void Api::Server::Sweep() {
  const Duration shortest =
      std::min({options.idle_timeout, options.head_timeout, options.body_timeout,
                options.write_timeout, Duration(std::chrono::seconds(2))});
  const Duration period = std::clamp(shortest / 4, Duration(std::chrono::milliseconds(10)),
                                     Duration(std::chrono::seconds(1)));
  sweep_timer->expires_after(period);
  sweep_timer->async_wait([this](beast::error_code ec) {
    if (ec || stopping) return;
    const int64_t now = SteadyNow();
    std::vector<std::shared_ptr<HttpSession>> expired;
    {
      // As in MakeRoom: the references are dropped only once `mu` is released.
      std::lock_guard l(mu);
      for (auto& [p, w] : sessions)
        if (!w.expired() && p->Expired(now))
          if (auto s = w.lock()) expired.push_back(std::move(s));
    }
    for (auto& s : expired) s->Expire();
    expired.clear();
    Sweep();
  });
}

size_t Api::OpenConnections() const {
  if (!server_) return 0;
  std::lock_guard l(server_->mu);
  return server_->sessions.size();
}

Api::Api(ServerOptions options, std::shared_ptr<WebSocketHub> hub)
    : options_(options), hub_(hub ? std::move(hub) : std::make_shared<WebSocketHub>()) {}

Api::~Api() {
  if (Error e = Shutdown()) logger::Warningf("%v", e);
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
  s.hub = hub_.get();
  std::tie(s.ctx, s.cancel) = WithCancel(Context::Background());
  for (int i = 0; i < options_.io_threads; ++i) {
    s.io_threads.emplace_back([&s] {
      // Whatever a network thread meets ends the connection it served (its handler, and the
      // session it holds, are gone with the exception), never the process.
      for (;;) {
        try {
          s.ioc->run();
          return;
        } catch (const std::exception& e) {
          LogRefusal(logger::Level::kErr, "API: connection closed on an error: %s", e.what());
        } catch (...) {
          LogRefusal(logger::Level::kErr, "API: connection closed on an error");
        }
      }
    });
  }

  std::string port_text = util::GetEnvString("API_PORT");
  if (port_text.empty()) port_text = "8080";
  s.listener = std::thread([this, &s, port_text] {
    std::optional<Unit> fired;
    if (Select(OnRecv(s.authenticator->Ready(), fired), OnDone(s.ctx)) == 1) return;
    const std::string address = "127.0.0.1:" + port_text;
    auto port = ParsePort(port_text);
    if (!port.ok()) logger::Panicf("failed to bind API on %s: %v", address, port.error());
    // Each step fails apart and says which it was: a port in use is told from a socket that
    // could not be made at all.
    auto fail = [&](const char* step, const beast::error_code& ec) {
      logger::Panicf("failed to bind API on %s: %s: %v", address, step, ec.message());
    };
    beast::error_code ec;
    auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(*s.ioc));
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), *port);
    if (acceptor->open(ep.protocol(), ec)) fail("open", ec);
    if (acceptor->set_option(net::socket_base::reuse_address(true), ec)) fail("setsockopt", ec);
    if (acceptor->bind(ep, ec)) fail("bind", ec);
    if (acceptor->listen(net::socket_base::max_listen_connections, ec)) fail("listen", ec);
    const uint16_t bound = acceptor->local_endpoint(ec).port();
    if (ec) fail("getsockname", ec);
    port_ = bound;
    s.acceptor = std::move(acceptor);
    // The bound port, which API_PORT=0 leaves to the system.
    logger::Infof("API listening on 127.0.0.1:%v (localhost only)", bound);
    net::post(s.acceptor->get_executor(), [&s] {
      s.sweep_timer = std::make_unique<net::steady_timer>(s.acceptor->get_executor());
      s.Sweep();
      s.Accept();
    });
  });
  return {};
}

Error Api::Shutdown(Duration limit) {
  if (!server_) return {};
  Server& s = *server_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  s.cancel();
  if (s.listener.joinable()) s.listener.join();
  s.stopping = true;
  if (s.acceptor) {
    std::promise<void> closed;
    net::post(s.acceptor->get_executor(), [&] {
      beast::error_code ignored;
      s.acceptor->close(ignored);
      if (s.sweep_timer) s.sweep_timer->cancel();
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
  hub_->CloseAll();
  bool drained;
  {
    std::unique_lock l(s.mu);
    drained = s.cv.wait_until(l, deadline, [&] { return s.sessions.empty(); });
  }
  // WebSocket connections end on their own strands; give them what is left of the bound.
  while (hub_->OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.work.reset();
  s.ioc->stop();
  for (auto& t : s.io_threads) t.join();
  s.pool->Join();
  s.pool.reset();
  s.expensive_pool->Join();
  s.expensive_pool.reset();
  s.sweep_timer.reset();
  s.acceptor.reset();
  hub_->Forget();
  s.ioc.reset();
  server_.reset();
  return drained ? Error() : NewError("API shutdown: connections still open after the time limit");
}

}  // namespace tv::api
