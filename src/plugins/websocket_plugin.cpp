/*
 * Runs WebSocket connections on behalf of pages and relays their traffic to the page's channel. A
 * connect files an entry in sockets_ under a new id and parks its reply there until the upgrade
 * succeeds or fails; later sends find the entry by that id. Signal handlers capture the id and
 * look it up afresh, because the entry may be gone by then. Outside the destructor, entries leave
 * through forget. The map has no lock, so all of this must stay on the object's own thread.
 */
#include "plugins/websocket_plugin.h"

#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include "plugins/requests.h"

namespace tivoran::shell {
namespace {

Json bytes(const QByteArray& data) {
  Json out = Json::array();
  // Plain char may be signed: without the cast, byte 0xFF would reach the page as -1 instead of
  // 255.
  for (char c : data) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// [0..255, ...] to bytes; false when the value is not such a list.
bool fromBytes(const Json& v, QByteArray& out) {
  // Null counts as an empty payload, so a Ping without data is valid.
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const Json& b : v) {
    // Checked before narrowing, so 256, -1 and 1.5 are refused instead of being cut to a byte. On
    // failure out may already hold the earlier bytes.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) return false;
    out.append(static_cast<char>(b.get<int>()));
  }
  return true;
}

}  // namespace

WebSocketPlugin::WebSocketPlugin(Deliver deliver, QSslConfiguration tls, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), tls_(std::move(tls)) {}

WebSocketPlugin::~WebSocketPlugin() {
  for (auto& [id, s] : sockets_) {
    // Disconnecting comes first because abort can emit disconnected at once, and that handler
    // would erase from the map this loop is walking.
    s.ws->disconnect(this);
    s.ws->abort();
  }
}

void WebSocketPlugin::install(Dispatcher& d) {
  d.add("plugin:websocket|connect",
        Command{
            Mode::Sync,
            {{"url", ArgType::Text}, {"onMessage", ArgType::Integer}, {"config", ArgType::Any}},
            [this](const Invocation& inv, Reply reply) { connectSocket(inv, std::move(reply)); }});
  d.add("plugin:websocket|send",
        Command{Mode::Sync,
                {{"id", ArgType::Integer}, {"message", ArgType::Object}},
                [this](const Invocation& inv, Reply reply) { send(inv, std::move(reply)); }});
}

void WebSocketPlugin::connectSocket(const Invocation& inv, Reply reply) {
  auto parsed = parseSocket(inv.args.at("url"), inv.args.value("config", Json()));
  if (auto* e = std::get_if<std::string>(&parsed)) {
    reply(Answer::error(*e));
    return;
  }
  const SocketSpec spec = std::move(std::get<SocketSpec>(parsed));
  const QUrl url(QString::fromStdString(spec.url.canonical), QUrl::StrictMode);
  if (!url.isValid()) {
    reply(Answer::error("url must be a ws or wss address"));
    return;
  }
  // No origin: the upgrade goes out without an Origin header.
  auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  ws->setMaxAllowedIncomingMessageSize(kMaxMessage);
  ws->setMaxAllowedIncomingFrameSize(kMaxMessage);
  if (spec.url.scheme == "wss") ws->setSslConfiguration(tls_);
  // Numbers count up instead of filling gaps, so a page still holding a closed socket's id gets an
  // error, not someone else's connection.
  const uint32_t id = nextId_++;
  Socket& s = sockets_[id];
  s.window = inv.window;
  s.channel = inv.args.at("onMessage").get<int64_t>();
  s.ws = ws;
  // A filled pending means connect is still unanswered; the failure handlers use it to choose
  // between this reply and the channel.
  s.pending = std::move(reply);

  connect(ws, &QWebSocket::connected, this, [this, id] {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    it->second.open = true;
    Reply r = std::move(*it->second.pending);
    // A moved-from optional still counts as filled, so without the reset a later failure would go
    // to the spent reply instead of the channel.
    it->second.pending.reset();
    r(Answer::result(id));
  });
  // Before the upgrade the text answers connect, for instance when the port refuses; afterwards it
  // goes to the channel as a plain string.
  auto failed = [this, id, ws] {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    std::string text = ws->errorString().toStdString();
    if (text.empty()) text = "the connection closed";
    if (it->second.pending) {
      Reply r = std::move(*it->second.pending);
      // The entry goes before the reply runs, so whatever the reply sets off finds the id already
      // gone.
      forget(id);
      r(Answer::error(std::move(text)));
      return;
    }
    end(id, Json(std::move(text)));
  };
  connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, failed);
  connect(ws, &QWebSocket::disconnected, this, [this, id, ws, failed] {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    // The page has no id yet, so a Close message would mean nothing to it; the waiting connect
    // gets an error instead.
    if (it->second.pending) {
      failed();
      return;
    }
    end(id, Json{{"type", "Close"},
                 {"data",
                  {{"code", static_cast<int>(ws->closeCode())},
                   {"reason", ws->closeReason().toStdString()}}}});
  });
  connect(ws, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
    auto it = sockets_.find(id);
    // Messages can still arrive between the page's Close and the end of the closing handshake;
    // they are dropped.
    if (it == sockets_.end() || it->second.ended) return;
    deliver_(it->second.window, it->second.channel,
             Json{{"type", "Text"}, {"data", text.toStdString()}});
  });
  connect(ws, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& data) {
    auto it = sockets_.find(id);
    if (it == sockets_.end() || it->second.ended) return;
    deliver_(it->second.window, it->second.channel,
             Json{{"type", "Binary"}, {"data", bytes(data)}});
  });
  connect(ws, &QWebSocket::pong, this, [this, id](quint64, const QByteArray& data) {
    auto it = sockets_.find(id);
    if (it == sockets_.end() || it->second.ended) return;
    deliver_(it->second.window, it->second.channel, Json{{"type", "Pong"}, {"data", bytes(data)}});
  });

  QNetworkRequest req(url);
  for (const auto& [name, value] : spec.headers) {
    req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  // Opened last, once the entry is complete and the handlers are connected, so that no early
  // signal is missed.
  ws->open(req);
}

void WebSocketPlugin::send(const Invocation& inv, Reply reply) {
  const int64_t id = inv.args.at("id").get<int64_t>();
  // The range check precedes the cast, since 4294967297 would otherwise shrink to 1 and reach
  // socket 1.
  auto it = id > 0 && id <= UINT32_MAX ? sockets_.find(static_cast<uint32_t>(id)) : sockets_.end();
  // Ids are shared by all windows, so the window must match too. Unknown, foreign, still opening
  // and closed sockets all get the same answer.
  if (it == sockets_.end() || it->second.window != inv.window || !it->second.open ||
      it->second.ended) {
    reply(Answer::error("WebSocket " + std::to_string(id) + " is not connected"));
    return;
  }
  QWebSocket* ws = it->second.ws;
  const Json& message = inv.args.at("message");
  const std::string type = message.value("type", "");
  const Json data = message.value("data", Json());
  QByteArray raw;
  if (type == "Text" && data.is_string()) {
    ws->sendTextMessage(QString::fromStdString(data.get<std::string>()));
  } else if (type == "Binary" && fromBytes(data, raw)) {
    ws->sendBinaryMessage(raw);
  } else if (type == "Ping" && fromBytes(data, raw)) {
    ws->ping(raw);
  } else if (type == "Close" && (data.is_null() || data.is_object())) {
    // The page has let go of the socket: its closing is not reported back.
    it->second.ended = true;
    // Without data the code is 1000, normal closure; {"reason": "bye"} alone also gives 1000, with
    // that reason.
    const int code = data.is_object() ? data.value("code", 1000) : 1000;
    const std::string reason = data.is_object() ? data.value("reason", "") : "";
    // The entry stays in the map until disconnected arrives; end then removes it silently because
    // ended is set.
    ws->close(static_cast<QWebSocketProtocol::CloseCode>(code), QString::fromStdString(reason));
  } else {
    reply(Answer::error("invalid WebSocket message"));
    return;
  }
  reply(Answer::result(nullptr));
}

// Copies window and channel before forget destroys them, and removes the entry before delivering,
// so a second signal for the same socket reports nothing more.
void WebSocketPlugin::end(uint32_t id, const Json& message) {
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  const bool reported = it->second.ended;
  const std::string window = it->second.window;
  const int64_t channel = it->second.channel;
  forget(id);
  if (!reported) deliver_(window, channel, message);
}

void WebSocketPlugin::forget(uint32_t id) {
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  QWebSocket* ws = it->second.ws;
  // Cuts the handlers off before abort, whose disconnected signal would otherwise re-enter end
  // while the entry still exists.
  ws->disconnect(this);
  if (ws->state() != QAbstractSocket::UnconnectedState) ws->abort();
  // Deletion is deferred because forget often runs inside one of this socket's own signals.
  ws->deleteLater();
  sockets_.erase(it);
}

void WebSocketPlugin::dropWindow(const std::string& window) {
  // Ids are collected first, since forget erases entries and would invalidate the iterator of a
  // loop over the map.
  std::vector<uint32_t> ids;
  for (const auto& [id, s] : sockets_) {
    if (s.window == window) ids.push_back(id);
  }
  for (uint32_t id : ids) {
    // Taken out before forget destroys the entry, so a connect still waiting gets its answer.
    std::optional<Reply> pending = std::move(sockets_[id].pending);
    forget(id);
    if (pending) (*pending)(Answer::error("the page went away"));
  }
}

}  // namespace tivoran::shell
