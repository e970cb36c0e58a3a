/*
 * Answers the pages' asset requests with files from disk. The scheme is registered first; then
 * each request passes the method and host checks, has its path resolved against the scope, and is
 * answered from a descriptor opened once and checked before use. Each refusal fails the job and
 * returns, so a job gets exactly one outcome.
 */
#include "pages/asset_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "permissions/asset_scope.h"

namespace tivoran::pages {
namespace {

QByteArray latin1(std::string_view s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

void registerAssetScheme() {
  QWebEngineUrlScheme scheme(latin1(permissions::kAssetScheme));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure like the pages' own scheme, so their pictures are no mixed content.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(std::shared_ptr<const permissions::FsScope> scope,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scope_(std::move(scope)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (url.host() != QLatin1String(latin1(permissions::kAssetHost))) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Left encoded because assetFile decodes it. Decoding here as well would turn "%2541" into "%41"
  // and then into "A", naming another file.
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
  std::optional<std::string> path = permissions::assetFile(
      std::string_view(encoded.constData(), static_cast<size_t>(encoded.size())), *scope_);
  if (!path) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The checked path, its last link not followed: nothing can swap in a link meanwhile.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  // fstat looks at the open descriptor, so the check holds for the very file that is served;
  // folders and devices count as not found.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job is the parent, so the file lives as long as the engine may read from it and is freed
  // with the job.
  auto* file = new QFile(job);
  // Once this succeeds the QFile owns the descriptor and closes it.
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  job->reply(latin1(permissions::assetMediaType(*path)), file);
}

}  // namespace tivoran::pages
