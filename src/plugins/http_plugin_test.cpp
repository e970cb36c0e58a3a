// The HTTP plugin against small local servers: what the scope refuses is never contacted,
// redirects included; answers of any status come back whole; bodies are bounded.
#include "plugins/http_plugin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>

namespace tivoran::shell {
namespace {

// Qt's sockets and event loop need one application object per process. It is made on first use and
// never deleted, and argc and argv are static because Qt refers to them for as long as it lives.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "http_plugin_test";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return a;
}

// Answers each request with what `respond` gives for its path; counts the requests.
class Server {
 public:
  explicit Server(std::function<QByteArray(const QByteArray& path)> respond)
      : respond_(std::move(respond)) {
    // Port 0 lets the system pick a free port, which base() then reads back.
    EXPECT_TRUE(server_.listen(QHostAddress("127.0.0.1"), 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal can stand for several pending connections, so all are taken.
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        // Each connection has its own buffer, kept alive by the handler that shares it.
        auto buf = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
          *buf += s->readAll();
          // A request may arrive in pieces; nothing is counted or answered until the blank line
          // that ends its head is there.
          if (!buf->contains("\r\n\r\n")) return;
          ++requests;
          heads.push_back(buf->left(buf->indexOf("\r\n\r\n")));
          // The second word of the request line: "GET /ok HTTP/1.1" gives "/ok".
          const QByteArray path = buf->split(' ').value(1);
          buf->clear();
          s->write(respond_(path));
          // Closes only after the written answer has gone out.
          s->disconnectFromHost();
        });
      }
    });
  }
  QString base() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }

  int requests = 0;
  std::vector<QByteArray> heads;

 private:
  QTcpServer server_;
  std::function<QByteArray(const QByteArray&)> respond_;
};

// `extra` must hold whole header lines, each with its own line end, because the blank line that
// closes the head follows it directly.
QByteArray answer(int status, const QByteArray& body, const QByteArray& extra = {}) {
  return "HTTP/1.1 " + QByteArray::number(status) +
         " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

class HttpPluginTest : public ::testing::Test {
 protected:
  HttpPluginTest() {
    app();
    // The handler reaches both servers through `this` when a request comes in, by which time
    // outside_ is set too, although it is created after this one.
    inScope_ = std::make_unique<Server>([this](const QByteArray& path) -> QByteArray {
      if (path == "/ok") return answer(200, R"({"ok":true})");
      if (path == "/401") return answer(401, R"({"error":"unauthorized"})");
      if (path == "/in")
        return answer(302, "", "Location: " + inScope_->base().toUtf8() + "/ok\r\n");
      if (path == "/out") {
        return answer(302, "", "Location: " + outside_->base().toUtf8() + "/stolen\r\n");
      }
      // One byte over the limit, the smallest body that must be refused.
      if (path == "/big") return answer(200, QByteArray(HttpPlugin::kMaxBody + 1, 'x'));
      return answer(404, "");
    });
    outside_ = std::make_unique<Server>([](const QByteArray&) { return answer(200, "{}"); });
    plugin_ = std::make_unique<HttpPlugin>(
        permissions::HttpScope({inScope_->base().toStdString() + "/*"}), QSslConfiguration());
    dispatcher_.setCapabilities(&permissions::applicationCapabilities());
    plugin_->install(dispatcher_);
  }

  // Dispatches and runs the event loop until the answer comes.
  Answer call(const std::string& key, Json args) {
    // Commands such as fetch answer within dispatch, and then the loop below does not turn at all;
    // fetch_send may need it to turn until the network is done, for at most 20 seconds.
    std::optional<Answer> got;
    dispatcher_.dispatch(Invocation{key, std::move(args), false, "main"},
                         [&](Answer a) { got = std::move(a); });
    QElapsedTimer t;
    t.start();
    while (!got && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(got.has_value()) << key;
    return got.value_or(Answer::error("no answer"));
  }

  // fetch, fetch_send, fetch_read_body: the head and the body, or the error.
  std::pair<Answer, std::string> get(const std::string& path) {
    // Stops at the first step that fails and returns that step's answer with an empty body, so
    // callers see a refused fetch and a failed send in the same way.
    Answer rid = call("plugin:http|fetch",
                      {{"clientConfig", {{"url", inScope_->base().toStdString() + path}}}});
    if (!rid.ok) return {rid, ""};
    Answer head = call("plugin:http|fetch_send", {{"rid", rid.value}});
    if (!head.ok) return {head, ""};
    Answer body = call("plugin:http|fetch_read_body", {{"rid", rid.value}});
    QByteArray raw =
        QByteArray::fromBase64(QByteArray::fromStdString(body.value.get<std::string>()));
    return {head, raw.toStdString()};
  }

  void expectWhole(const std::string& path, int status, const std::string& want) {
    auto [head, body] = get(path);
    // ASSERT leaves only this helper, so a failed path does not keep the test from trying the next
    // one.
    ASSERT_TRUE(head.ok) << path << ": " << head.value;
    EXPECT_EQ(head.value["status"], status) << path;
    EXPECT_EQ(body, want) << path;
  }

  // Members are destroyed in reverse order: the dispatcher goes before the plugin its handlers
  // point to, and the plugin before the servers it talks to.
  std::unique_ptr<Server> inScope_, outside_;
  std::unique_ptr<HttpPlugin> plugin_;
  Dispatcher dispatcher_;
};

TEST_F(HttpPluginTest, AnswersOfAnyStatusComeBackWhole) {
  expectWhole("/ok", 200, R"({"ok":true})");
  expectWhole("/401", 401, R"({"error":"unauthorized"})");
  // No Origin header goes out, and a text body gets a content type.
  Answer rid = call("plugin:http|fetch",
                    {{"clientConfig",
                      {{"url", inScope_->base().toStdString() + "/ok"},
                       {"method", "POST"},
                       {"data", "{}"},
                       {"headers", Json::array({Json::array({"X-Tivoran-Client", "1"})})}}}});
  // Waits for the answer, so the server has recorded the request's head before it is read below.
  call("plugin:http|fetch_send", {{"rid", rid.value}});
  // Header names may be sent in any case, so the head is lowered and compared with lower-case
  // text.
  const QByteArray h = inScope_->heads.back().toLower();
  EXPECT_TRUE(h.startsWith("post /ok http/1.1")) << h.toStdString();
  EXPECT_TRUE(h.contains("x-tivoran-client: 1"));
  EXPECT_FALSE(h.contains("origin:"));
}

TEST_F(HttpPluginTest, RedirectsStayInTheScope) {
  // A redirect within the scope is followed, and the page gets the final answer, not the 302.
  expectWhole("/in", 200, R"({"ok":true})");
  auto [head, body] = get("/out");
  EXPECT_FALSE(head.ok);
  // The message ends with the target's origin; its path, /stolen, is not part of it.
  EXPECT_EQ(head.value,
            "redirected to an address outside the scope: url not allowed on the "
            "configured scope: " +
                outside_->base().toStdString());
  // The zero count shows that the redirect was stopped before the second server was contacted, not
  // after.
  EXPECT_EQ(outside_->requests, 0);
}

TEST_F(HttpPluginTest, RefusalsAndBounds) {
  // Refused by fetch itself, so there is no id to send or read.
  Answer refused = call("plugin:http|fetch",
                        {{"clientConfig", {{"url", outside_->base().toStdString() + "/x"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(outside_->requests, 0);
  auto [head, body] = get("/big");
  EXPECT_FALSE(head.ok);
  EXPECT_EQ(head.value, "response body exceeds 67108864 bytes");
  // Another window cannot read or cancel this window's request.
  Answer rid = call("plugin:http|fetch",
                    {{"clientConfig", {{"url", inScope_->base().toStdString() + "/ok"}}}});
  std::optional<Answer> other;
  // Dispatched directly because call() always speaks for "main". An id of another window is
  // answered at once, with the text used for an id that does not exist.
  dispatcher_.dispatch(
      Invocation{"plugin:http|fetch_send", {{"rid", rid.value}}, false, "tray_window"},
      [&](Answer a) { other = a; });
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->value, "unknown request id " + rid.value.dump());
  // A cancel ends a waiting send with the plugin's text.
  std::optional<Answer> waiting;
  // The event loop has not turned since fetch answered, so the request cannot be finished and this
  // send is sure to be parked.
  dispatcher_.dispatch(Invocation{"plugin:http|fetch_send", {{"rid", rid.value}}, false, "main"},
                       [&](Answer a) { waiting = a; });
  EXPECT_TRUE(call("plugin:http|fetch_cancel", {{"rid", rid.value}}).ok);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->value, "Request cancelled");
  // The cancel removed the entry, so the id is no longer known.
  EXPECT_FALSE(call("plugin:http|fetch_read_body", {{"rid", rid.value}}).ok);
}

}  // namespace
}  // namespace tivoran::shell
