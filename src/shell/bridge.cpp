#include "shell/bridge.h"

#include <QMetaObject>
#include <QUrl>

#include "app_config.h"

namespace tivoran::shell {

Bridge::Bridge(const Dispatcher& dispatcher, QString window, QWebEnginePage* page, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), window_(std::move(window)), page_(page) {}

void Bridge::invoke(const QString& id, const QString& command, const QString& args, bool bytes) {
  // The channel stays attached when the page navigates; only the embedded pages may
  // command the shell.
  const QUrl url = page_ ? page_->url() : QUrl();
  if (url.scheme() != QLatin1String(config::kPageScheme.data(), config::kPageScheme.size()) ||
      url.host() != QLatin1String(config::kPageHost.data(), config::kPageHost.size())) {
    emit answered(id, false,
                  QString::fromStdString(
                      Json("command " + command.toStdString() + " is not allowed from " +
                           url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)
                               .toStdString())
                          .dump(-1, ' ', false, Json::error_handler_t::replace)));
    return;
  }
  Invocation inv;
  inv.command = command.toStdString();
  inv.window = window_.toStdString();
  inv.bytesPayload = bytes;
  if (!bytes) {
    inv.args = Json::parse(args.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (inv.args.is_discarded()) inv.args = Json();
  }
  QPointer<Bridge> self(this);
  dispatcher_.dispatch(inv, [self, id](Answer answer) {
    QString value =
        QString::fromStdString(answer.value.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!self) return;
    // Async bodies answer from a worker thread: the signal goes out on the bridge's thread.
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, ok = answer.ok, value] {
          if (self) emit self->answered(id, ok, value);
        },
        Qt::QueuedConnection);
  });
}

void Bridge::deliver(int64_t channel, const Json& message) {
  if (channel < 0 || channel > INT32_MAX) return;  // the shim numbers its channels from 1
  QString value =
      QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  QPointer<Bridge> self(this);
  // Queued like the answers, so a message never overtakes the answer sent before it.
  QMetaObject::invokeMethod(
      this,
      [self, channel, value] {
        if (self) emit self->delivered(static_cast<int>(channel), value);
      },
      Qt::QueuedConnection);
}

}  // namespace tivoran::shell
