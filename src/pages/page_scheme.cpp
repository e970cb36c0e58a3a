/*
 * Answers page requests from the embedded table, without touching the disk. A request is checked
 * for method and host, its decoded path is looked up and expanded in memory, and the bytes go to
 * the engine in a buffer. Each way out writes one line to the request log, if one is set, before
 * the job is failed or answered.
 */
#include "pages/page_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app_config.h"

namespace tivoran::pages {

QByteArray latin1(std::string_view s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

void registerShellScheme(std::string_view name) {
  QWebEngineUrlScheme scheme(latin1(name));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void registerPageScheme() {
  registerShellScheme(config::kPageScheme);
}

// Keeps a reference to the table, which must therefore outlive the handler.
PageSchemeHandler::PageSchemeHandler(const PageTable& table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {}

void PageSchemeHandler::note(const QByteArray& method, const QByteArray& path,
                             const char* outcome) {
  // The QPointer turns null when the log device is destroyed, so this covers both a log that was
  // not set and one that is gone.
  if (!log_) return;
  // The path is percent-encoded, so no byte of it can break the line.
  log_->write(method + ' ' + path + ' ' + outcome + '\n');
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const QByteArray method = job->requestMethod();
  const QByteArray encodedPath = url.path(QUrl::FullyEncoded).toUtf8();
  if (method != "GET") {
    note(method, encodedPath, "denied");
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (url.host() != QLatin1String(latin1(config::kPageHost))) {
    note(method, encodedPath, "404");
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The table's keys are plain paths, so the lookup takes the decoded form, while the log keeps
  // the encoded one.
  QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
  if (path.isEmpty() || path == "/") path = "/index.html";
  // A view into `path`, used again for the media type at the end; `path` must not change from here
  // on.
  const std::string_view key(path.constData(), static_cast<size_t>(path.size()));
  const PageEntry* entry = findPage(table_, key);
  std::string body;
  if (entry == nullptr) {
    note(method, encodedPath, "404");
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (!expandPage(table_, *entry, body)) {
    note(method, encodedPath, "failed");
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  note(method, encodedPath, "200");
  // setData copies the bytes, since `body` ends with this call while the engine reads later. The
  // job owns the buffer and frees it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body.data(), static_cast<qsizetype>(body.size()));
  buffer->open(QIODevice::ReadOnly);
  job->reply(latin1(mediaTypeFor(key)), buffer);
}

}  // namespace tivoran::pages
