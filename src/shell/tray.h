// The notification-area icon "tray", its menu and its pop-up window "tray_window". A click
// (left, right or middle button) opens the pop-up over the icon, the next click or the
// pop-up's loss of focus destroys it; the pop-up is never kept hidden, so every opening
// loads the tray view afresh. Lives on the event-loop thread.
#pragma once

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>

#include "commands/tray_commands.h"

namespace tivoran::shell {

class Tray final : public QObject, public TrayHost {
  Q_OBJECT

 public:
  struct Hooks {
    // Makes the pop-up's window, hidden, with its pages loading. `iconX` is where the icon's
    // centre lies from the window's left edge in logical pixels (none when the icon's place is
    // unknown): the window may be pushed inside the screen, and its arrow must still point there.
    std::function<QWidget*(std::optional<int> iconX)> createPopup;
    // Destroys it (its pages go first).
    std::function<void(QWidget*)> destroyPopup;
    // A menu item was chosen.
    std::function<void(const std::string& itemId)> menuChosen;
  };
  // Prints "Initializing tray" and "Registering tray event handler" to `out`. The icon shows
  // `initial` until the pages set theirs: a desktop tray shows no icon without an image.
  Tray(Hooks hooks, TrayImage initial, std::ostream& out);
  ~Tray() override;

  std::string setImage(TrayImage image) override;
  void setMenu(const TrayMenu& menu) override;

  QWidget* popup() const { return popup_; }
  QSystemTrayIcon& icon() { return icon_; }

  // The pop-up's size in logical pixels.
  static constexpr int kPopupWidth = 430;
  static constexpr int kPopupHeight = 440;

 private:
  void clicked(QSystemTrayIcon::ActivationReason reason);
  void openPopup();
  void closePopup();
  bool eventFilter(QObject* watched, QEvent* event) override;

  Hooks hooks_;
  std::ostream& out_;
  QSystemTrayIcon icon_;
  std::unique_ptr<QMenu> menu_;
  QPointer<QWidget> popup_;
  // When the pop-up last went away on a loss of focus: a desktop that moves the focus to its
  // panel on the press makes the click that meant to close the pop-up arrive after it closed.
  QElapsedTimer closedOnFocusLoss_;
};

}  // namespace tivoran::shell
