#include "platform/single_instance.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace tivoran::platform {

SingleInstance::SingleInstance(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent),
      socketPath_(folder + QLatin1Char('/') + name + QStringLiteral(".sock")),
      lock_(folder + QLatin1Char('/') + name + QStringLiteral(".lock")) {
  // Only a dead owner makes the lock stale: a first instance may run for weeks.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  if (server_ != nullptr) {
    server_->close();
    delete server_;
    server_ = nullptr;
    QLocalServer::removeServer(socketPath_);
  }
  if (lock_.isLocked()) lock_.unlock();
}

SingleInstance::Role SingleInstance::claim() {
  if (lock_.tryLock(0)) return Role::First;
  switch (lock_.error()) {
    case QLockFile::LockFailedError:
      return Role::Second;
    case QLockFile::PermissionError:
      error_ = QStringLiteral("no permission to create the lock file");
      break;
    default:
      error_ = QStringLiteral("cannot create the lock file");
  }
  return Role::Unknown;
}

QString SingleInstance::listen() {
  if (!lock_.isLocked()) return QStringLiteral("the lock is not held");
  // Holding the lock, a socket file still there is a killed first instance's.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxPending);
  if (!server_->listen(socketPath_)) return server_->errorString();
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return {};
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (pending_ >= kMaxPending) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++pending_;
    socket->setReadBufferSize(kMaxHandoverBytes + 1);
    struct Read {
      QByteArray buffer;
      bool finished = false;
    };
    auto read = std::make_shared<Read>();
    // Closing tells the second start that its line was taken (or refused).
    auto finish = [this, socket, read](bool refused) {
      if (read->finished) return;
      read->finished = true;
      --pending_;
      if (refused)
        socket->abort();
      else
        socket->disconnectFromServer();
      socket->deleteLater();
    };
    // The second start sends its line and half-closes: the line may come with the end.
    auto consume = [this, socket, read, finish](bool ended) {
      if (read->finished) return;
      read->buffer.append(socket->readAll());
      const qsizetype end = read->buffer.indexOf('\n');
      if (end < 0) {
        // No line within the bound: this is no hand-over of ours.
        if (ended || read->buffer.size() > static_cast<qsizetype>(kMaxHandoverBytes)) finish(true);
        return;
      }
      std::optional<Handover> handover =
          decodeHandover(std::string_view(read->buffer.constData(), static_cast<size_t>(end)));
      finish(!handover);
      if (handover) emit secondInstance(*handover);
    };
    QTimer::singleShot(kReadTimeoutMs, socket, [finish] { finish(true); });
    connect(socket, &QLocalSocket::readyRead, socket, [consume] { consume(false); });
    connect(socket, &QLocalSocket::disconnected, socket, [consume] { consume(true); });
  }
}

QString runtimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace tivoran::platform
