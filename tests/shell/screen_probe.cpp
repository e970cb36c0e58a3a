// Reads pixels of the X display for the desktop test.
//   screen_probe grab WINDOW OUT.png        the window's pixels (a window id, or "root")
//   screen_probe icon WINDOW IMAGE.png...   how far the tray icon window's pixels are from
//                                           each image drawn as a tray icon is drawn: one line
//                                           "IMAGE DISTANCE" each, the mean difference per
//                                           colour channel (0 to 255)
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QImage grab(const char* window) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const WId id = std::strcmp(window, "root") == 0 ? 0 : std::strtoull(window, nullptr, 0);
  return screen->grabWindow(id).toImage().convertToFormat(QImage::Format_RGB32);
}

double distance(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "grab") == 0) {
    return grab(argv[2]).save(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
  }
  if (argc >= 4 && std::strcmp(argv[1], "icon") == 0) {
    const QImage shown = grab(argv[2]);
    if (shown.isNull()) return 1;
    // The tray paints the icon over its own background, scaled into the window.
    const QColor background = shown.pixelColor(0, 0);
    for (int i = 3; i < argc; ++i) {
      QImage drawn(shown.size(), QImage::Format_RGB32);
      drawn.fill(background);
      QPainter p(&drawn);
      QIcon(QPixmap(QString::fromLocal8Bit(argv[i]))).paint(&p, drawn.rect());
      p.end();
      std::printf("%s %.2f\n", argv[i], distance(shown, drawn));
    }
    return 0;
  }
  std::fprintf(stderr, "usage: screen_probe grab WINDOW OUT.png | icon WINDOW IMAGE.png...\n");
  return 2;
}
