#include "shell/geometry_keeper.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "shell/window_geometry.h"
#include "text/utf8.h"

namespace tivoran::shell {
namespace {

int whole(double v) {
  return static_cast<int>(std::lround(v));
}

}  // namespace

GeometryKeeper::GeometryKeeper(QWidget* main, platform::Getenv getenv, std::ostream& out,
                               std::ostream& err)
    : QObject(main), main_(main), getenv_(std::move(getenv)), out_(out), err_(err) {
  main->installEventFilter(this);
}

void GeometryKeeper::restore() {
  const std::optional<std::string> path = windowStatsPath(getenv_);
  if (!path) {
    // Without a home folder there is nothing to read; the window still opens.
    out_ << "Failed to read window_stats.json: no local application-data folder" << std::endl;
    applyDefaults();
    return;
  }
  const QString file = QString::fromStdString(*path);
  const QFileInfo info(file);
  if (!info.exists()) {
    out_ << "window_stats.json not found in cache directory" << std::endl;
    applyDefaults();
    return;
  }
  out_ << "Found window_stats.json, loading window statistics" << std::endl;

  std::string readError;
  std::string text;
  QFile f(file);
  // A folder or a pipe in its place would block or mislead the read.
  if (!info.isFile()) {
    readError = "not a regular file";
  } else if (info.size() > static_cast<qint64>(kMaxWindowStatsBytes)) {
    readError = "larger than " + std::to_string(kMaxWindowStatsBytes) + " bytes";
  } else if (!f.open(QIODevice::ReadOnly)) {
    readError = f.errorString().toStdString();
  } else {
    text = f.read(static_cast<qint64>(kMaxWindowStatsBytes) + 1).toStdString();
    if (!text::validUtf8(text)) readError = "stream did not contain valid UTF-8";
  }
  if (!readError.empty()) {
    out_ << "Failed to read window_stats.json: " << readError << std::endl;
    applyDefaults();
    return;
  }

  auto read = readWindowStats(text);
  if (auto* line = std::get_if<std::string>(&read)) {
    out_ << *line << std::endl;
    applyDefaults();
    return;
  }
  const StoredGeometry g = std::get<StoredGeometry>(read);
  std::vector<Rect> screens;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect r = s->geometry();
    screens.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
  }
  if (!reachable(g, screens)) {
    out_ << invalidStateLine(g) << std::endl;
    applyDefaults();
    return;
  }
  out_ << "Setting window size to " << g.width << "x" << g.height << " at position (" << g.x << ", "
       << g.y << ")" << std::endl;
  if (!main_) {
    out_ << "Main window not found" << std::endl;
    return;
  }
  // The file holds the client area's corner, so the client area goes back there (placing
  // the frame's corner there would move the window by its title bar at every start).
  main_->setGeometry(g.x, g.y, static_cast<int>(std::min<uint32_t>(g.width, 10000)),
                     static_cast<int>(std::min<uint32_t>(g.height, 10000)));
}

void GeometryKeeper::applyDefaults() {
  if (!main_) return;
  QScreen* screen = main_->screen();
  if (screen == nullptr) {
    out_ << "Using default window size 1440x900" << std::endl;
    main_->resize(1440, 900);
    return;
  }
  const qreal dpr = screen->devicePixelRatio();
  const QRect area = screen->geometry();
  Monitor monitor{static_cast<uint32_t>(std::lround(area.width() * dpr)),
                  static_cast<uint32_t>(std::lround(area.height() * dpr)), dpr};
  const DefaultGeometry d = defaultGeometry(monitor);
  for (const std::string& line : d.lines) out_ << line << std::endl;
  // Centred on the window's own monitor, wherever it lies on the desktop.
  main_->setGeometry(area.x() + whole(d.x), area.y() + whole(d.y), whole(d.width), whole(d.height));
}

void GeometryKeeper::save() {
  if (!main_ || main_->isMinimized()) return;
  const QRect g = main_->geometry();
  if (g.width() <= 0 || g.height() <= 0) return;
  const std::optional<std::string> path = windowStatsPath(getenv_);
  if (!path) {
    err_ << "Failed to create directory: no local application-data folder" << std::endl;
    return;
  }
  const QString file = QString::fromStdString(*path);
  if (!QDir().mkpath(QFileInfo(file).path())) {
    err_ << "Failed to create directory: " << QFileInfo(file).path().toStdString() << std::endl;
    return;
  }
  const std::string json = windowStatsJson(
      WindowStats{double(g.height()), double(g.width()), double(g.x()), double(g.y())});
  // Written beside and renamed over, so a reader never sees half a file. Not synced: a move
  // writes many times a second, and a file lost to a power cut only means the defaults.
  const QString tmp = file + QStringLiteral(".tmp");
  QFile out(tmp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(json.data(), static_cast<qint64>(json.size())) !=
          static_cast<qint64>(json.size()) ||
      !out.flush()) {
    err_ << "Failed to write window stats: " << out.errorString().toStdString() << std::endl;
    out.close();
    QFile::remove(tmp);
    return;
  }
  out.close();
  if (std::rename(tmp.toLocal8Bit().constData(), file.toLocal8Bit().constData()) != 0) {
    err_ << "Failed to write window stats: cannot replace " << file.toStdString() << std::endl;
    QFile::remove(tmp);
  }
}

bool GeometryKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == main_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
      main_->isVisible())
    save();
  return QObject::eventFilter(watched, event);
}

}  // namespace tivoran::shell
