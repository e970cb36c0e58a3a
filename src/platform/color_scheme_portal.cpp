/*
 * Seeds the scheme once at construction, from the environment override or a blocking portal read,
 * and later changes it from the portal's SettingChanged signal. With an override the constructor
 * returns before subscribing, so the value stays fixed for the object's life. The first read and
 * the signal share one unwrapping and mapping, so their results can be compared as strings.
 */
#include "platform/color_scheme_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <cstdlib>

#include "platform/color_scheme.h"

namespace tivoran::platform {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// Portals wrap the value once (ReadOne) or twice (the older Read).
uint32_t unwrap(QVariant v) {
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint32_t n = v.toUInt(&ok);
  // A payload that is no number becomes 0, which maps to no preference.
  return ok ? n : 0;
}

QString readPortal() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return {};
  // An error or empty reply to ReadOne falls through to Read, so two timeouts can add up to about
  // a second.
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // A missing portal must not hold the window's start.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      return QString::fromStdString(colorSchemeFromPortal(unwrap(reply.arguments().first())));
  }
  return {};
}

}  // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QObject* parent) : QObject(parent) {
  if (auto forced = colorSchemeOverride(std::getenv("TIVORAN_COLOR_SCHEME"))) {
    current_ = QString::fromStdString(*forced);
    return;
  }
  current_ = readPortal();
  QDBusConnection::sessionBus().connect(kService, kPath, kInterface, "SettingChanged", this,
                                        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void ColorSchemeWatcher::onSettingChanged(const QString& ns, const QString& key,
                                          const QDBusVariant& value) {
  if (ns != QLatin1String(kNamespace) || key != QLatin1String(kKey)) return;
  const QString next = QString::fromStdString(colorSchemeFromPortal(unwrap(value.variant())));
  // A new number with the same meaning, such as 3 after 0, emits nothing.
  if (next == current_) return;
  current_ = next;
  emit changed(current_);
}

}  // namespace tivoran::platform
