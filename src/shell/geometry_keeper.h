// Keeps the main window's geometry in "window_stats.json": restores it once before the
// window is first shown, and writes it at every move and resize of the window (not while it
// is minimised). Every outcome is printed, as the lines of shell/window_geometry.h say.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <iosfwd>

#include "platform/environment.h"

namespace tivoran::shell {

class GeometryKeeper final : public QObject {
  Q_OBJECT

 public:
  GeometryKeeper(QWidget* main, platform::Getenv getenv, std::ostream& out, std::ostream& err);

  void restore();

 private:
  void applyDefaults();
  void save();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QPointer<QWidget> main_;
  platform::Getenv getenv_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace tivoran::shell
