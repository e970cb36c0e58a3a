// The pages' WebSocket client, run by the shell (QWebSocket made without an origin, so the
// upgrade carries no Origin header, which the service refuses).
//
//   plugin:websocket|connect {url, config: {headers}, onMessage: channel}
//       answers the socket's id once the upgrade succeeded, or the failure text. Then each
//       message goes to the page's channel: {"type": "Text", "data": text},
//       {"type": "Binary" | "Pong", "data": [bytes]}, {"type": "Close", "data": {code, reason}}
//       when the peer closed, or the plain failure text when the connection failed; after a
//       Close or a failure nothing more comes.
//   plugin:websocket|send {id, message: {type: "Text" | "Binary" | "Ping" | "Close", data}}
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "plugins/event_hub.h"

class QWebSocket;

namespace tivoran::shell {

class WebSocketPlugin final : public QObject {
  Q_OBJECT

 public:
  // A larger incoming message closes the connection.
  static constexpr qint64 kMaxMessage = 16 * 1024 * 1024;

  WebSocketPlugin(Deliver deliver, QSslConfiguration tls, QObject* parent = nullptr);
  ~WebSocketPlugin() override;

  void install(Dispatcher& dispatcher);
  // Closes the sockets of a window whose page went away.
  void dropWindow(const std::string& window);

 private:
  struct Socket {
    std::string window;
    int64_t channel = 0;
    QWebSocket* ws = nullptr;
    std::optional<Reply> pending;  // the connect waiting for the upgrade
    bool open = false;             // the upgrade succeeded
    bool ended = false;            // Close or failure reported, or closed by the page
  };

  void connectSocket(const Invocation& inv, Reply reply);
  void send(const Invocation& inv, Reply reply);
  void end(uint32_t id, const Json& message);
  void forget(uint32_t id);

  Deliver deliver_;
  QSslConfiguration tls_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, Socket> sockets_;
};

}  // namespace tivoran::shell
