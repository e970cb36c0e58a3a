// One running shell per user: a lock file and a local socket in the user's runtime folder
// (owner-only). The first start holds the lock for its whole life and listens; a later start
// finds the lock held, hands its arguments over the socket (platform/handover.h) and ends. A
// lock left by a first instance that was killed is stale (its process is gone) and the next
// start takes it over.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "platform/handover.h"

namespace tivoran::platform {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // `folder` holds `name` + ".lock" and `name` + ".sock".
  SingleInstance(const QString& folder, const QString& name, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Role { First, Second, Unknown };
  // Takes the lock, or finds it held by a running first instance. Unknown when the lock
  // cannot be taken for another reason (error() says why): the caller runs on alone.
  Role claim();
  QString error() const { return error_; }
  QString socketPath() const { return socketPath_; }

  // The first instance's server; call once the event loop's thread has an application
  // object. An error text, empty on success; refused without the lock, whose holder alone
  // may replace the socket.
  QString listen();

  // Lets go of the socket and the lock: a restart re-executes this process, whose process id
  // would otherwise make the lock look held by a running first instance.
  void release();

  // Bounds of the server: hand-overs read at once, and how long one may take.
  static constexpr int kMaxPending = 8;
  static constexpr int kReadTimeoutMs = 2000;

 signals:
  // A second start's arguments, checked to be a well-formed hand-over; nothing else.
  void secondInstance(const Handover& handover);

 private:
  void accept();

  QString socketPath_;
  QLockFile lock_;
  QString error_;
  QLocalServer* server_ = nullptr;
  int pending_ = 0;
};

// The user's runtime folder: XDG_RUNTIME_DIR, or the private folder Qt makes in its place.
QString runtimeFolder();

}  // namespace tivoran::platform
