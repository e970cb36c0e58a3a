#include "daemon/api/websocket.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "daemon/api/refusal_log.h"
#include "daemon/auth/auth.h"
#include "daemon/logger/log.h"
#include "kit/format.h"

namespace tv::api {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;

class Session;

}  // namespace

struct WebSocketHub::State {
  // Serialises frames. The network threads never take it: they would wait on a sender that
  // waits on them.
  std::mutex ws_mutex;
  std::mutex client_mu;             // guards `client`, held only to read or swap it
  std::shared_ptr<Session> client;  // the current client
  std::mutex mu;                    // guards the rest
  std::map<Session*, std::weak_ptr<Session>> open;
  std::function<void()> clear_ping_targets;
  std::atomic<uint64_t> accepted{0};
  std::atomic<int64_t> write_limit_ns{std::chrono::nanoseconds(std::chrono::seconds(10)).count()};
  std::atomic<int64_t> idle_limit_ns{std::chrono::nanoseconds(std::chrono::seconds(60)).count()};
  std::atomic<uint64_t> opened{0};  // numbers the connections in the order they came

  Duration WriteLimit() const { return Duration(write_limit_ns.load()); }
  Duration IdleLimit() const { return Duration(idle_limit_ns.load()); }
};

namespace {

using State = WebSocketHub::State;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<State> hub, beast::tcp_stream stream, RawRequest req)
      : hub_(std::move(hub)),
        ws_(std::move(stream)),
        req_(std::move(req)),
        timer_(ws_.get_executor()) {}

  void Start() {
    {
      std::lock_guard l(hub_->mu);
      hub_->open[this] = weak_from_this();
    }
    // The 101 must go out within the write limit; a client that sends nothing for half the
    // idle limit is pinged, and one that does not answer by its end is closed, so dead and
    // abandoned connections do not pile up.
    ws_.set_option(websocket::stream_base::timeout{hub_->WriteLimit(), hub_->IdleLimit(), true});
    beast::get_lowest_layer(ws_).expires_never();
    // What a client sends is dropped unread; a message past this ends the connection instead
    // of filling memory.
    ws_.read_message_max(64u << 10);
    // The WebSocket layer always names a server in its 101; it names this one, not the layer.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tivoran-desktop"); }));
    ws_.async_accept(req_,
                     [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  // Blocks until the frame is written, failed, or the write limit dropped the connection.
  beast::error_code Write(std::shared_ptr<const std::string> frame) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto result = done->get_future();
    const Duration limit = hub_->WriteLimit();
    net::post(ws_.get_executor(), [self = shared_from_this(), frame, done, limit] {
      self->ws_.text(true);
      self->timer_.expires_after(limit);
      self->timer_.async_wait([self](beast::error_code ec) {
        if (!ec) {
          logger::Warning("WS client stopped reading: connection dropped");
          self->CloseSocket();
        }
      });
      self->ws_.async_write(net::buffer(*frame), [self, frame, done](beast::error_code ec, size_t) {
        self->timer_.cancel();
        done->set_value(ec);
      });
    });
    // The timer ends every write; the extra wait covers a network loop that already stopped.
    if (result.wait_for(limit + std::chrono::seconds(2)) != std::future_status::ready) {
      return net::error::timed_out;
    }
    try {
      return result.get();
    } catch (const std::future_error&) {  // the network loop ended before the write ran
      return net::error::operation_aborted;
    }
  }

  void Close() {
    closing_ = true;
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }
  bool Closing() const { return closing_.load(); }
  uint64_t Order() const { return order_; }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) {
      logger::Errorf("WebSocket upgrade failed: %v", ec.message());
      CloseSocket();
      Forget();
      return;
    }
    {
      std::lock_guard l(hub_->client_mu);
      hub_->client = shared_from_this();
    }
    ++hub_->accepted;
    logger::Info("WS client connected");
    Read();
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Ended();
      self->buffer_.consume(self->buffer_.size());  // what a client sends is not used
      self->Read();
    });
  }

  void Ended() {
    CloseSocket();
    // The ping targets are the current client's: a replaced connection that ends (its page
    // gone, or closed for room or silence) leaves them to the client that set them.
    bool current_or_none;
    {
      std::lock_guard l(hub_->client_mu);
      current_or_none = !hub_->client || hub_->client.get() == this;
      if (hub_->client.get() == this) hub_->client.reset();
    }
    if (current_or_none) {
      logger::Info("WS client disconnected - clearing ping targets");
      std::function<void()> clear;
      {
        std::lock_guard l(hub_->mu);
        clear = hub_->clear_ping_targets;
      }
      if (clear) clear();
    } else {
      logger::Info("WS client disconnected (not the current client: ping targets kept)");
    }
    Forget();
  }

  void CloseSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::socket_base::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void Forget() {
    std::lock_guard l(hub_->mu);
    hub_->open.erase(this);
  }

  const std::shared_ptr<State> hub_;
  const uint64_t order_ = hub_->opened++;
  std::atomic<bool> closing_{false};
  websocket::stream<beast::tcp_stream> ws_;
  RawRequest req_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
};

// The Base64 form of 16 bytes: 22 characters of the alphabet and "==".
bool IsChallengeKey(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

Response Refuse(unsigned status, std::string_view reason, std::string_view why) {
  LogRefusal(logger::Level::kErr, "WebSocket upgrade failed: %v", why);
  Response r{status, std::string(reason) + "\nWebSocket upgrade failed\n", {}};
  r.Set("Sec-WebSocket-Version", "13");
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  return r;
}

std::string_view First(const RawRequest& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view() : std::string_view(it->value());
}

}  // namespace

WebSocketHub::WebSocketHub() : state_(std::make_shared<State>()) {}

WebSocketHub::~WebSocketHub() {
  // The current client holds the state: the two would keep each other alive.
  Forget();
}

void WebSocketHub::SendFrame(std::string frame) {
  auto text = std::make_shared<const std::string>(std::move(frame));
  std::lock_guard l(state_->ws_mutex);
  std::shared_ptr<Session> client;
  {
    std::lock_guard c(state_->client_mu);
    client = state_->client;
  }
  // A failed write loses the frame; a write past the limit has already dropped the connection.
  if (client) client->Write(text);
}

void WebSocketHub::SetPingTargetsClearer(std::function<void()> clear) {
  std::lock_guard l(state_->mu);
  state_->clear_ping_targets = std::move(clear);
}

void WebSocketHub::SetWriteLimit(Duration limit) {
  state_->write_limit_ns = limit.count();
}

void WebSocketHub::SetIdleLimit(Duration limit) {
  state_->idle_limit_ns = limit.count();
}

bool WebSocketHub::CloseOldestReplaced() {
  std::shared_ptr<Session> oldest;
  {
    std::lock_guard c(state_->client_mu);
    std::lock_guard l(state_->mu);
    Session* pick = nullptr;
    for (auto& [p, w] : state_->open) {
      if (p == state_->client.get() || w.expired() || p->Closing()) continue;
      if (!pick || p->Order() < pick->Order()) pick = p;
    }
    if (pick) oldest = state_->open[pick].lock();
  }
  if (!oldest) return false;
  oldest->Close();
  return true;
}

void WebSocketHub::Accept(beast::tcp_stream stream, RawRequest req) {
  std::make_shared<Session>(state_, std::move(stream), std::move(req))->Start();
}

void WebSocketHub::CloseAll() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard l(state_->mu);
    for (auto& [p, w] : state_->open) {
      if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
  }
  for (auto& s : sessions) s->Close();
}

void WebSocketHub::Forget() {
  std::shared_ptr<Session> last;
  {
    std::lock_guard l(state_->client_mu);
    last = std::move(state_->client);
  }
  std::lock_guard l(state_->mu);
  state_->open.clear();
}

uint64_t WebSocketHub::AcceptedConnections() const {
  return state_->accepted.load();
}

size_t WebSocketHub::OpenConnections() const {
  std::lock_guard l(state_->mu);
  return state_->open.size();
}

namespace ws {

std::optional<Response> CheckUpgrade(const RawRequest& req,
                                     const auth::Authenticator& authenticator) {
  if (!authenticator.Valid(First(req, http::field::authorization))) {
    LogRefusal(logger::Level::kWarning, "WebSocket connection rejected - invalid/absent token");
    Response r{401, "unauthorized\n", {}};
    r.Set("Content-Type", "text/plain; charset=utf-8");
    r.Set("X-Content-Type-Options", "nosniff");
    return r;
  }
  if (!HasToken(req, http::field::connection, "upgrade")) {
    return Refuse(400, "Bad Request", "no \"upgrade\" token in the Connection header");
  }
  if (!HasToken(req, http::field::upgrade, "websocket")) {
    return Refuse(400, "Bad Request", "no \"websocket\" token in the Upgrade header");
  }
  if (req.method() != http::verb::get)
    return Refuse(405, "Method Not Allowed", "method is not GET");
  if (!HasToken(req, http::field::sec_websocket_version, "13")) {
    return Refuse(400, "Bad Request", "Sec-WebSocket-Version does not offer 13");
  }
  if (std::string_view origin = First(req, http::field::origin); !origin.empty()) {
    LogRefusal(logger::Level::kDebug, "WebSocket connection rejected - Origin header present: %s",
               origin);
    return Refuse(403, "Forbidden", "Origin header not allowed");
  }
  logger::Debug("WebSocket connection accepted (native client)");
  if (!IsChallengeKey(First(req, http::field::sec_websocket_key))) {
    return Refuse(400, "Bad Request", "Sec-WebSocket-Key is not the Base64 form of 16 bytes");
  }
  return std::nullopt;
}

}  // namespace ws
}  // namespace tv::api
