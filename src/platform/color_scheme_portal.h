// Follows the desktop's colour scheme through the desktop portal's settings over D-Bus,
// unless TIVORAN_COLOR_SCHEME overrides it. Lives on the GUI thread.
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace tivoran::platform {

class ColorSchemeWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit ColorSchemeWatcher(QObject* parent = nullptr);
  // "light", "dark", or empty.
  QString current() const { return current_; }

 signals:
  void changed(const QString& scheme);

 private slots:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  QString current_;
};

}  // namespace tivoran::platform
