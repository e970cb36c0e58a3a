/*
 * Runs the tray icon and a pop-up that exists only while it is open. The icon's activation signal
 * reaches clicked(), which closes the open pop-up or has openPopup() place and show a new one;
 * windows are made and destroyed through the hooks, and popup_ alone records whether one is open.
 * An event filter on that window sees it lose focus, starts closedOnFocusLoss_ and leaves the
 * closing to the event loop. The next clicked() reads that timer to tell a closing click from an
 * opening one.
 */
#include "shell/tray.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <ostream>

namespace tivoran::shell {
namespace {

// How soon after a loss of focus a click still counts as the one that closed the pop-up.
constexpr qint64 kClosingClickMs = 400;

QString qstr(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

Box physical(const QRect& r, qreal dpr) {
  // Each value is cut toward zero on its own: at a ratio of 1.5 a width of 33 becomes 49.
  return Box{static_cast<int>(r.x() * dpr), static_cast<int>(r.y() * dpr),
             static_cast<int>(r.width() * dpr), static_cast<int>(r.height() * dpr)};
}

}  // namespace

Tray::Tray(Hooks hooks, TrayImage initial, std::ostream& out)
    : hooks_(std::move(hooks)), out_(out) {
  out_ << "Initializing tray" << std::endl;
  setImage(initial);
  out_ << "Registering tray event handler" << std::endl;
  connect(&icon_, &QSystemTrayIcon::activated, this, &Tray::clicked);
  icon_.show();
}

Tray::~Tray() {
  // Closed in the destructor's body, while hooks_ still exists to destroy the window.
  closePopup();
  icon_.hide();
}

std::string Tray::setImage(TrayImage image) {
  QPixmap pixmap;
  const QString path = qstr(trayImageResource(image));
  // A failed load returns before setIcon, so the icon keeps its earlier image; an empty result
  // means success.
  if (!pixmap.load(path, "PNG")) return "cannot decode " + path.toStdString();
  icon_.setIcon(QIcon(pixmap));
  return {};
}

void Tray::setMenu(const TrayMenu& entries) {
  auto menu = std::make_unique<QMenu>();
  for (const MenuEntry& e : entries) {
    if (e.separator()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(qstr(e.text));
    // The id is copied because the entry belongs to the caller's list, which need not outlive this
    // call.
    connect(action, &QAction::triggered, this, [this, id = e.id] {
      if (hooks_.menuChosen) hooks_.menuChosen(id);
    });
  }
  icon_.setContextMenu(menu.get());
  menu_ = std::move(menu);  // the earlier menu goes once the icon no longer names it
}

void Tray::clicked(QSystemTrayIcon::ActivationReason reason) {
  // Qt reports the press of a button; double clicks do nothing more.
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context &&
      reason != QSystemTrayIcon::MiddleClick)
    return;
  out_ << "Tray icon clicked \"tray\"" << std::endl;
  if (popup_) {
    closePopup();
    return;
  }
  // The timer is invalid until the first loss of focus, so the first click always gets past this.
  // Afterwards a click 150 ms after the loss is swallowed, and one at 400 ms opens the pop-up.
  if (closedOnFocusLoss_.isValid() && closedOnFocusLoss_.elapsed() < kClosingClickMs) return;
  openPopup();
}

void Tray::openPopup() {
  std::optional<QPoint> place;
  std::optional<int> iconX;
  const QRect iconRect = icon_.geometry();
  if (iconRect.isValid()) {
    // Placed in physical pixels, as the icon and the screen measure them.
    QScreen* screen = QGuiApplication::screenAt(iconRect.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const qreal dpr = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    const Box screenBox = screen != nullptr ? physical(screen->geometry(), dpr) : Box{};
    const Box icon = physical(iconRect, dpr);
    const Point p = trayCentre(icon, static_cast<int>(kPopupWidth * dpr),
                               static_cast<int>(kPopupHeight * dpr), screenBox);
    place = QPoint(static_cast<int>(p.x / dpr), static_cast<int>(p.y / dpr));
    // Measured from the window's final left edge. With a ratio of 2, an icon at 1800 that is 48
    // wide and a window at 1060 give (1824 - 1060) / 2 = 382.
    iconX = static_cast<int>((icon.x + icon.width / 2 - p.x) / dpr);
  }
  QWidget* window = hooks_.createPopup(iconX);
  popup_ = window;
  window->installEventFilter(this);
  if (place) window->move(*place);
  window->show();
  window->raise();
  window->activateWindow();
}

void Tray::closePopup() {
  if (!popup_) return;
  QWidget* window = popup_;
  // Cleared before the hook runs, so a deactivation sent during the destruction no longer matches
  // popup_ and cannot restart the timer, which would swallow the next click.
  popup_ = nullptr;
  window->removeEventFilter(this);
  hooks_.destroyPopup(window);
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
  if (watched == popup_ && event->type() == QEvent::WindowDeactivate) {
    out_ << "Tray window lost focus (focused event)" << std::endl;
    closedOnFocusLoss_.start();
    // Not from inside the window's own event.
    QTimer::singleShot(0, this, [this, lost = QPointer<QWidget>(popup_)] {
      // By now a click may have closed that window and opened another; only the one that lost the
      // focus is closed.
      if (lost && lost == popup_) closePopup();
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tivoran::shell
