// One window's end of the command bridge. The page's shim calls invoke() through the web
// channel; every invocation is answered by exactly one answered() signal with its id
// (app_exit excepted).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include "commands/dispatcher.h"

namespace tivoran::shell {

class Bridge final : public QObject {
  Q_OBJECT

 public:
  // Invocations are taken only while `page` shows the embedded pages' origin.
  Bridge(const Dispatcher& dispatcher, QString window, QWebEnginePage* page,
         QObject* parent = nullptr);

 public slots:
  // args is the JSON text of the arguments object; bytes is true when the page passed a
  // raw byte payload in place of an object.
  void invoke(const QString& id, const QString& command, const QString& args, bool bytes);

 public:
  // Sends a message to the page's channel (events, WebSocket messages); any thread.
  void deliver(int64_t channel, const Json& message);

 signals:
  // value is the JSON text of the result, or of the error text when ok is false.
  void answered(const QString& id, bool ok, const QString& value);
  // value is the JSON text of a message for the page's channel.
  void delivered(int channel, const QString& value);

 private:
  const Dispatcher& dispatcher_;
  QString window_;
  QPointer<QWebEnginePage> page_;
};

}  // namespace tivoran::shell
