#include "shell/bridge.h"

#include <QMetaObject>
#include <QPointer>

namespace tivoran::shell {

Bridge::Bridge(const Dispatcher& dispatcher, QString window, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), window_(std::move(window)) {}

void Bridge::invoke(const QString& id, const QString& command, const QString& args, bool bytes) {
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
    QString value = QString::fromStdString(answer.value.dump(-1, ' ', false, Json::error_handler_t::replace));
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

}  // namespace tivoran::shell
