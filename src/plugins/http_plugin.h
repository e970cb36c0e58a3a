// The pages' HTTP client, run by the shell (QNetworkAccessManager): the web engine never
// sends these requests, so no Origin header goes out, and every address, redirects
// included, is checked against the HTTP scope here before it is contacted.
//
//   plugin:http|fetch {clientConfig}  starts the request, answers its id
//   plugin:http|fetch_send {rid}      the answer's head {status, statusText, url, headers, rid}
//   plugin:http|fetch_read_body {rid} the body as Base64 text; the request is then forgotten
//   plugin:http|fetch_cancel {rid}    aborts; a waiting fetch_send fails "Request cancelled"
//   plugin:http|fetch_cancel_body {rid}  forgets the answer unread
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "permissions/http_scope.h"

class QNetworkReply;

namespace tivoran::shell {

class HttpPlugin final : public QObject {
  Q_OBJECT

 public:
  // A body larger than this ends the request with an error.
  static constexpr qint64 kMaxBody = 64 * 1024 * 1024;
  // Requests a window may have open at once.
  static constexpr size_t kMaxOpen = 256;

  HttpPlugin(permissions::HttpScope scope, QSslConfiguration tls, QObject* parent = nullptr);
  ~HttpPlugin() override;

  // Adds the five commands; they run on the thread of this object.
  void install(Dispatcher& dispatcher);
  // Aborts and forgets the requests of a window whose page went away.
  void dropWindow(const std::string& window);

 private:
  struct Fetch {
    std::string window;
    QPointer<QNetworkReply> reply;
    QByteArray body;
    bool done = false;
    std::optional<std::string> error;  // the transport failure, when there was no answer
    Json head;
    std::optional<Reply> waiting;  // fetch_send before the answer came
  };

  void fetch(const Invocation& inv, Reply reply);
  void send(const Invocation& inv, Reply reply);
  void readBody(const Invocation& inv, Reply reply);
  void cancel(const Invocation& inv, Reply reply);
  void finish(uint32_t rid);
  void fail(uint32_t rid, std::string error);
  Fetch* find(const Invocation& inv, uint32_t& rid, Reply& reply);

  permissions::HttpScope scope_;
  QSslConfiguration tls_;
  QNetworkAccessManager nam_;
  uint32_t nextRid_ = 1;
  std::map<uint32_t, Fetch> fetches_;
};

// TLS for the pages' requests: the system's roots plus the certificates of the file named by
// TIVORAN_CA_BUNDLE (the lab's test CA).
QSslConfiguration pagesTlsConfiguration();

}  // namespace tivoran::shell
