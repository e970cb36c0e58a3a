/*
 * Carries out the pages' HTTP requests in steps tied together by an id into fetches_. fetch checks
 * and starts a request and answers the id; the reply's signals then gather the body, and finish
 * turns the outcome into a head or an error. send hands that outcome over, or parks its callback
 * in the entry until finish runs. The entry lives until its body is read, its error is delivered,
 * it is cancelled or its window goes. The map has no lock, so commands and network signals must
 * run on one thread.
 */
#include "plugins/http_plugin.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>
#include <cstdlib>
#include <iostream>

#include "plugins/requests.h"

namespace tivoran::shell {
namespace {

QString qstr(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

QSslConfiguration pagesTlsConfiguration() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // An unset or empty variable leaves Qt's default configuration as it is.
  if (const char* bundle = std::getenv("TIVORAN_CA_BUNDLE"); bundle && *bundle) {
    const QList<QSslCertificate> certs =
        QSslCertificate::fromPath(QString::fromLocal8Bit(bundle), QSsl::Pem);
    // A file that yields no certificate is reported but does not stop the start: adding the empty
    // list below changes nothing, and the default roots still apply.
    if (certs.isEmpty()) {
      std::cerr << "TIVORAN_CA_BUNDLE: no certificate in " << bundle << std::endl;
    }
    tls.addCaCertificates(certs);
  }
  return tls;
}

HttpPlugin::HttpPlugin(permissions::HttpScope scope, QSslConfiguration tls, QObject* parent)
    : QObject(parent), scope_(std::move(scope)), tls_(std::move(tls)), nam_(this) {}

HttpPlugin::~HttpPlugin() {
  for (auto& [rid, f] : fetches_) {
    if (f.reply) {
      // Disconnected first, because abort emits finished, and finish could then erase entries from
      // the map this loop is walking.
      f.reply->disconnect(this);
      f.reply->abort();
    }
  }
}

void HttpPlugin::install(Dispatcher& d) {
  // Turns a member function into a command handler. The handler keeps `this`, so the plugin must
  // outlive any dispatch of these commands.
  auto bind = [this](void (HttpPlugin::*m)(const Invocation&, Reply)) {
    return [this, m](const Invocation& inv, Reply reply) { (this->*m)(inv, std::move(reply)); };
  };
  d.add("plugin:http|fetch",
        Command{Mode::Sync, {{"clientConfig", ArgType::Object}}, bind(&HttpPlugin::fetch)});
  d.add("plugin:http|fetch_send",
        Command{Mode::Sync, {{"rid", ArgType::Integer}}, bind(&HttpPlugin::send)});
  d.add("plugin:http|fetch_read_body",
        Command{Mode::Sync, {{"rid", ArgType::Integer}}, bind(&HttpPlugin::readBody)});
  // Both end the request: before the answer it is aborted, after it the body is dropped.
  for (const char* key : {"plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"}) {
    d.add(key, Command{Mode::Sync, {{"rid", ArgType::Integer}}, bind(&HttpPlugin::cancel)});
  }
}

void HttpPlugin::fetch(const Invocation& inv, Reply reply) {
  const Json& config = inv.args.at("clientConfig");
  // Without the HTTP grant the page gets the same kind of refusal as for an address outside the
  // scope; a url that is not a text is reported as an empty one.
  if (!inv.grant.has(permissions::Scope::Http)) {
    const Json url = config.value("url", Json());
    reply(Answer::error(permissions::urlNotAllowed(url.is_string() ? url.get<std::string>() : "")));
    return;
  }
  auto parsed = parseFetch(config, scope_);
  if (auto* e = std::get_if<std::string>(&parsed)) {
    reply(Answer::error(*e));
    return;
  }
  FetchSpec spec = std::move(std::get<FetchSpec>(parsed));
  // Finished requests count too, as long as their entry exists: a window with 256 answers it never
  // read or cancelled cannot start another request.
  size_t open = 0;
  for (const auto& [rid, f] : fetches_) open += f.window == inv.window;
  if (open >= kMaxOpen) {
    reply(Answer::error("too many requests open"));
    return;
  }
  // What Qt sends must be what the scope allowed.
  const QUrl url(qstr(spec.url.canonical), QUrl::StrictMode);
  // The scope judged its own parse of the address, while Qt connects by QUrl's. If the two
  // disagree on scheme or host, the request is refused before anything is sent.
  if (!url.isValid() || url.scheme().toStdString() != spec.url.scheme ||
      url.host(QUrl::FullyEncoded).toStdString() != spec.url.host) {
    reply(Answer::error(permissions::urlNotAllowed(spec.url.canonical)));
    return;
  }
  QNetworkRequest req(url);
  // With this policy Qt stops at each redirect, emits redirected and goes on only after
  // redirectAllowed, which lets the handler below check every hop against the scope.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   QNetworkRequest::UserVerifiedRedirectPolicy);
  req.setMaximumRedirectsAllowed(10);
  if (spec.url.scheme == "https") req.setSslConfiguration(tls_);
  // Zero sets no timeout. Qt takes an int here, so a longer time is cut: 3000000000 ms becomes
  // 2147483647.
  if (spec.timeoutMs > 0)
    req.setTransferTimeout(static_cast<int>(std::min<int64_t>(spec.timeoutMs, INT32_MAX)));
  for (const auto& [name, value] : spec.headers) {
    // setRawHeader replaces a header of the same name, so of duplicates the last one is sent.
    req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  // As the web's fetch does for a text body.
  if (spec.body && !req.hasRawHeader("Content-Type")) {
    req.setRawHeader("Content-Type", "text/plain;charset=UTF-8");
  }
  const QByteArray method = QByteArray::fromStdString(spec.method);
  // Only an absent body takes the call without data; an empty text is still sent as a body.
  QNetworkReply* r =
      spec.body ? nam_.sendCustomRequest(req, method, QByteArray::fromStdString(*spec.body))
                : nam_.sendCustomRequest(req, method);
  const uint32_t rid = nextRid_++;
  Fetch& f = fetches_[rid];
  f.window = inv.window;
  f.reply = r;
  // The handlers keep the id, not a pointer to the entry, so a signal that comes after the entry
  // was erased finds nothing and returns.
  connect(r, &QNetworkReply::readyRead, this, [this, rid] {
    auto it = fetches_.find(rid);
    if (it == fetches_.end() || it->second.done || !it->second.reply) return;
    it->second.body += it->second.reply->readAll();
    if (it->second.body.size() > kMaxBody) {
      // fail can end in finish erasing the entry, so `it` must not be used after this call.
      fail(rid, "response body exceeds " + std::to_string(kMaxBody) + " bytes");
    }
  });
  connect(r, &QNetworkReply::redirected, this, [this, rid, r](const QUrl& to) {
    const std::string target = to.toString(QUrl::FullyEncoded).toStdString();
    if (scope_.allow(target)) {
      emit r->redirectAllowed();
    } else {
      fail(rid,
           "redirected to an address outside the scope: " + permissions::urlNotAllowed(target));
    }
  });
  connect(r, &QNetworkReply::finished, this, [this, rid] { finish(rid); });
  // Answered last, when the entry and its connections exist, so the id can be used at once.
  reply(Answer::result(rid));
}

void HttpPlugin::fail(uint32_t rid, std::string error) {
  auto it = fetches_.find(rid);
  if (it == fetches_.end() || it->second.done) return;
  // The error is stored before abort, since finished may arrive inside that call and finish keeps
  // an error that is already set. The partial body is dropped to free its memory.
  it->second.error = std::move(error);
  it->second.body.clear();
  if (it->second.reply) it->second.reply->abort();  // finished follows
}

// Settles a request once; done turns later calls into no-ops. An error from fail wins, then any
// HTTP status counts as an answer, and only without a status does the transport error apply.
void HttpPlugin::finish(uint32_t rid) {
  auto it = fetches_.find(rid);
  if (it == fetches_.end() || it->second.done) return;
  Fetch& f = it->second;
  f.done = true;
  QNetworkReply* r = f.reply;
  if (r != nullptr && !f.error) {
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before r->error(), because Qt also reports statuses such as 401 or 404 as errors, and
    // pages must get those with head and body.
    if (status.isValid()) {
      // Bytes may remain that no readyRead handler took, so the limit is checked again after
      // adding them.
      f.body += r->readAll();
      if (f.body.size() > kMaxBody) {
        f.error = "response body exceeds " + std::to_string(kMaxBody) + " bytes";
        f.body.clear();
      } else {
        // Made an array at once, so an answer without headers gives [] and not null.
        Json headers = Json::array();
        for (const auto& [name, value] : r->rawHeaderPairs()) {
          headers.push_back({name.toStdString(), value.toStdString()});
        }
        f.head = Json{
            {"status", status.toInt()},
            {"statusText",
             r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()},
            {"url", r->url().toString(QUrl::FullyEncoded).toStdString()},
            {"headers", std::move(headers)},
            {"rid", rid}};
      }
    } else if (r->error() == QNetworkReply::OperationCanceledError) {
      f.error = "Request cancelled";
    } else {
      f.error = r->errorString().toStdString();
    }
  }
  if (r != nullptr) {
    // This runs inside a signal of r, so r may only be deleted later. The cleared pointer tells
    // cancel and dropWindow that nothing is left to abort.
    r->disconnect(this);
    r->deleteLater();
    f.reply = nullptr;
  }
  if (f.waiting) {
    Reply waiting = std::move(*f.waiting);
    // A failure leaves nothing to read, so the entry goes with its delivery; the error is copied
    // out first because erasing destroys it. A good answer stays for readBody. With no send
    // waiting, either outcome is kept for a later one.
    if (f.error) {
      std::string error = *f.error;
      fetches_.erase(it);
      waiting(Answer::error(std::move(error)));
    } else {
      waiting(Answer::result(f.head));
      f.waiting.reset();
    }
  }
}

// On failure it has already answered through reply, so a caller that gets nullptr must just
// return. rid is set only on success, and the pointer holds until the entry is erased.
HttpPlugin::Fetch* HttpPlugin::find(const Invocation& inv, uint32_t& rid, Reply& reply) {
  const int64_t id = inv.args.at("rid").get<int64_t>();
  // The range is checked before narrowing to 32 bits; otherwise 4294967297 would find request 1.
  auto it = id > 0 && id <= UINT32_MAX ? fetches_.find(static_cast<uint32_t>(id)) : fetches_.end();
  // A window sees only its own requests.
  if (it == fetches_.end() || it->second.window != inv.window) {
    reply(Answer::error("unknown request id " + std::to_string(id)));
    return nullptr;
  }
  rid = it->first;
  return &it->second;
}

void HttpPlugin::send(const Invocation& inv, Reply reply) {
  uint32_t rid;
  Fetch* f = find(inv, rid, reply);
  if (f == nullptr) return;
  if (!f->done) {
    // An entry has room for one parked callback, so a second send before the answer is refused and
    // the first keeps waiting.
    if (f->waiting) {
      reply(Answer::error("the request is already being sent"));
      return;
    }
    f->waiting = std::move(reply);
    return;
  }
  if (f->error) {
    std::string error = *f->error;
    fetches_.erase(rid);
    reply(Answer::error(std::move(error)));
    return;
  }
  // The head is copied and the entry kept, so send can be repeated until the body is read.
  reply(Answer::result(f->head));
}

void HttpPlugin::readBody(const Invocation& inv, Reply reply) {
  uint32_t rid;
  Fetch* f = find(inv, rid, reply);
  if (f == nullptr) return;
  if (!f->done || f->error) {
    reply(Answer::error("no answer to read for request " + std::to_string(rid)));
    return;
  }
  // Encoded before the entry is erased, so a body can be read once and a second read finds an
  // unknown id. A body at the limit of 67108864 bytes becomes 89478488 characters.
  std::string body = f->body.toBase64().toStdString();
  fetches_.erase(rid);
  reply(Answer::result(std::move(body)));
}

void HttpPlugin::cancel(const Invocation& inv, Reply reply) {
  uint32_t rid;
  Fetch* f = find(inv, rid, reply);
  if (f == nullptr) return;
  // Taken out before the entry is erased, so the parked send can still be answered. It gets its
  // error before the cancel itself is answered.
  std::optional<Reply> waiting = std::move(f->waiting);
  if (f->reply) {
    // Without the disconnect, abort could run finish, which may erase the entry that f points to.
    f->reply->disconnect(this);
    f->reply->abort();
    f->reply->deleteLater();
  }
  fetches_.erase(rid);
  if (waiting) (*waiting)(Answer::error("Request cancelled"));
  reply(Answer::result(nullptr));
}

void HttpPlugin::dropWindow(const std::string& window) {
  for (auto it = fetches_.begin(); it != fetches_.end();) {
    if (it->second.window != window) {
      ++it;
      continue;
    }
    if (it->second.reply) {
      it->second.reply->disconnect(this);
      it->second.reply->abort();
      it->second.reply->deleteLater();
    }
    std::optional<Reply> waiting = std::move(it->second.waiting);
    // The iterator moves on before the waiting callback runs, so the loop no longer depends on the
    // erased entry.
    it = fetches_.erase(it);
    if (waiting) (*waiting)(Answer::error("Request cancelled"));
  }
}

}  // namespace tivoran::shell
