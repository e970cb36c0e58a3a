#include "shell/application.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config.h"
#include "commands/command_table.h"
#include "commands/connectivity.h"
#include "commands/dialog_commands.h"
#include "commands/tray_commands.h"
#include "commands/window_commands.h"
#include "commands/window_theme.h"
#include "commands/wlan_commands.h"
#include "pages/asset_scheme.h"
#include "pages/page_scheme.h"
#include "pages/page_table.h"
#include "permissions/asset_scope.h"
#include "permissions/http_scope.h"
#include "platform/color_scheme_portal.h"
#include "platform/deep_link_registry.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "platform/wlan_world.h"
#include "plugins/deep_link.h"
#include "plugins/event_hub.h"
#include "plugins/http_plugin.h"
#include "plugins/websocket_plugin.h"
#include "shared_data.h"
#include "shell/blocking_pool.h"
#include "shell/bridge.h"
#include "shell/context_thread.h"
#include "shell/engine_switches.h"
#include "shell/geometry_keeper.h"
#include "shell/tray.h"

namespace tivoran::shell {
namespace {

QString qstr(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The compiled application context: configuration and page table.
struct AppContext {
  const config::MainWindowConfig* mainWindow;
  const pages::PageTable* pages;
};

AppContext generateContext() {
  const pages::PageTable& table = pages::embeddedPages();
  if (pages::findPage(table, "/index.html") == nullptr)
    throw std::runtime_error("page table has no /index.html");
  return AppContext{&config::kMainWindow, &table};
}

// The icon of every window that sets none of its own: the logo, a rounded blue square
// with a light emblem, 32 by 32 RGBA.
QIcon defaultWindowIcon() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath square;
  square.addRoundedRect(QRectF(0, 0, 32, 32), 7, 7);
  p.fillPath(square, QColor(0x1f, 0x6f, 0xeb));
  QPainterPath emblem;
  emblem.addPolygon(QPolygonF(
      {{9, 10}, {23, 10}, {23, 13}, {17.5, 13}, {17.5, 23}, {14.5, 23}, {14.5, 13}, {9, 13}}));
  emblem.closeSubpath();
  p.fillPath(emblem, QColor(0xe8, 0xf0, 0xff));
  p.end();
  return QIcon(QPixmap::fromImage(image));
}

QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The main window's close, turned into an event for its pages while they listen for it: the
// pages clean up and end the application themselves.
inline constexpr const char* kCloseRequestedEvent = "window:close-requested";

class CloseGuard final : public QObject {
 public:
  CloseGuard(std::function<bool()> intercept, QObject* parent)
      : QObject(parent), intercept_(std::move(intercept)) {}

 private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && intercept_()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  std::function<bool()> intercept_;
};

class Shell final : public WindowHost, public DialogHost {
 public:
  // `arguments` is the command line as started, for a restart; `instance` lets go of the
  // single-instance lock before one.
  Shell(const AppContext& context, SharedData& shared, std::vector<std::string> arguments,
        platform::SingleInstance* instance)
      : context_(context),
        shared_(shared),
        arguments_(std::move(arguments)),
        instance_(instance),
        registry_({std::string(config::kDeepLinkScheme)},
                  QCoreApplication::applicationFilePath().toStdString()) {}
  ~Shell() override { closeAll(); }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the profile and the main window; an error text when that fails.
  std::string build() {
    profile_ = new QWebEngineProfile(qstr(config::kProfileName));
    if (profile_->isOffTheRecord()) return "the web profile is not persistent";
    schemeHandler_ = new pages::PageSchemeHandler(*context_.pages, profile_);
    if (const QString logPath = qEnvironmentVariable("TIVORAN_PAGE_LOG"); !logPath.isEmpty()) {
      auto* log = new QFile(logPath, schemeHandler_);
      if (log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        schemeHandler_->setRequestLog(log);
      else
        std::cerr << "cannot open the page request log " << logPath.toStdString() << std::endl;
    }
    profile_->installUrlSchemeHandler(
        QByteArray(config::kPageScheme.data(), config::kPageScheme.size()), schemeHandler_);
    const permissions::BaseFolders folders = permissions::userFolders(
        platform::processEnvironment(), QCoreApplication::applicationDirPath().toStdString());
    profile_->installUrlSchemeHandler(
        QByteArray(permissions::kAssetScheme.data(), permissions::kAssetScheme.size()),
        new pages::AssetSchemeHandler(
            std::make_shared<permissions::FsScope>(
                permissions::assetScope(folders, config::kDataFolderName)),
            profile_));

    const QString channelJs = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString shimJs = readResource(QStringLiteral(":/tivoran/bridge.js"));
    if (channelJs.isEmpty() || shimJs.isEmpty()) return "the command bridge scripts are missing";
    channelScript_ = channelJs + QStringLiteral("\n") + shimJs;

    platform::XdgUrlOpener* opener = &opener_;
    CommandContext commands{&shared_, opener, &std::cerr, [this] { exitApplication(); }};
    commands.files = files_;
    commands.exitWith = [this](int code) { exitApplication(code); };
    commands.restart = [this] { return restartApplication(); };
    commands.delay = [](std::chrono::milliseconds wait, std::function<void()> task) {
      QMetaObject::invokeMethod(
          qApp,
          [wait, task = std::move(task)] {
            QTimer::singleShot(wait, qApp, [task] { QThreadPool::globalInstance()->start(task); });
          },
          Qt::QueuedConnection);
    };
    installCommands(dispatcher_, commands);
    installNetworkCommands();
    installPlugins();
    installWindowCommands(dispatcher_, *this);
    installDialogCommands(dispatcher_, *this);
    hostsScript_ = hostsScript();
    colorScheme_ = new platform::ColorSchemeWatcher(profile_);
    // Read on the GUI thread (sync command); the watcher's value changes only there.
    installWindowThemeCommand(dispatcher_, [scheme = colorScheme_] {
      return scheme ? scheme->current().toStdString() : std::string();
    });
    QObject::connect(colorScheme_, &platform::ColorSchemeWatcher::changed,
                     [this](const QString& theme) { announceTheme(theme); });

    mainView_ = createWindow(qstr(context_.mainWindow->label), qstr(context_.mainWindow->page));
    const auto& cfg = *context_.mainWindow;
    mainView_->setWindowTitle(qstr(cfg.title));
    mainView_->setMinimumSize(static_cast<int>(cfg.minWidth), static_cast<int>(cfg.minHeight));
    mainView_->resize(static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    mainView_->setAcceptDrops(cfg.fileDropEnabled);
    mainView_->installEventFilter(new CloseGuard(
        [this, label = cfg.label] {
          if (closing_ || !events_->hasListener(std::string(label), kCloseRequestedEvent))
            return false;
          events_->emitTo(std::string(label), kCloseRequestedEvent, nullptr);
          return true;
        },
        mainView_));
    setup();
    if (cfg.visible) mainView_->show();
    return {};
  }

  // A later start of the executable handed over its arguments: a link of our scheme goes to
  // the pages as data, and the main window is given the focus.
  void secondInstance(const platform::Handover& handover) {
    auto link = deepLinkFromArguments(handover.args, config::kDeepLinkScheme);
    if (auto* url = std::get_if<std::string>(&link)) {
      links_.setCurrent(*url);
      events_->emitAll("deep-link://new-url", Json::array({*url}));
    } else if (std::get<LinkRefusal>(link) != LinkRefusal::NotOneArgument) {
      std::cerr << "deep link refused: " << describe(std::get<LinkRefusal>(link)) << std::endl;
    }
    if (mainView_ == nullptr) {
      std::cerr << "no main window" << std::endl;
      std::abort();
    }
    mainView_->activateWindow();
    std::cout << "a new app instance was opened with " << debugList(handover.args)
              << " and the deep link event was already triggered" << std::endl;
  }

  // WindowHost: the windows that show pages, by label.
  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (QWebEngineView* view : views_) out.push_back(view->objectName().toStdString());
    return out;
  }
  bool isVisible(const std::string& label, bool& visible) const override {
    QWebEngineView* view = find(label);
    if (view) visible = view->isVisible();
    return view != nullptr;
  }
  bool requestAttention(const std::string& label) override {
    QWebEngineView* view = find(label);
    if (view) QApplication::alert(view);
    return view != nullptr;
  }
  bool unminimize(const std::string& label) override {
    QWebEngineView* view = find(label);
    if (view) view->setWindowState(view->windowState() & ~Qt::WindowMinimized);
    return view != nullptr;
  }
  bool show(const std::string& label) override {
    QWebEngineView* view = find(label);
    if (view) view->show();
    return view != nullptr;
  }
  bool setFocus(const std::string& label) override {
    QWebEngineView* view = find(label);
    if (view) {
      view->raise();
      view->activateWindow();
    }
    return view != nullptr;
  }
  bool startDragging(const std::string& label) override {
    QWebEngineView* view = find(label);
    if (view && view->windowHandle()) view->windowHandle()->startSystemMove();
    return view != nullptr;
  }

  // DialogHost: a Qt message box over the main window that does not block the event loop.
  void message(const MessageDialog& dialog, std::function<void(std::string)> chosen) override {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (dialog.kind == "warning") icon = QMessageBox::Warning;
    if (dialog.kind == "error") icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (dialog.buttons == "OkCancel") buttons = QMessageBox::Ok | QMessageBox::Cancel;
    if (dialog.buttons == "YesNo") buttons = QMessageBox::Yes | QMessageBox::No;
    if (dialog.buttons == "YesNoCancel")
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    const QString title = dialog.title.empty() ? qstr(config::kProductName) : qstr(dialog.title);
    auto* box = new QMessageBox(icon, title, qstr(dialog.message), buttons, mainView_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, chosen = std::move(chosen)](int) {
      // Closed without a button: the escape button's answer (No, Cancel or Ok).
      QAbstractButton* clicked = box->clickedButton() ? box->clickedButton() : box->escapeButton();
      switch (box->standardButton(clicked)) {
        case QMessageBox::Yes:
          chosen("Yes");
          break;
        case QMessageBox::No:
          chosen("No");
          break;
        case QMessageBox::Cancel:
          chosen("Cancel");
          break;
        default:
          chosen("Ok");
      }
    });
    box->open();
  }

 private:
  QWebEngineView* find(const std::string& label) const {
    for (QWebEngineView* view : views_) {
      if (view->objectName().toStdString() == label) return view;
    }
    return nullptr;
  }

  // The hosts of the HTTP scope's outside rows, for the pages' outside documents.
  static QString hostsScript() {
    QVariantMap hosts;
    for (const auto& [setting, host] :
         permissions::scopeHosts(platform::processEnvironment(), [](const std::string&) {})) {
      hosts.insert(QString::fromStdString(setting), QString::fromStdString(host));
    }
    return QStringLiteral("window.__TIVORAN_HOSTS__ = Object.freeze(%1);\n")
        .arg(QString::fromUtf8(QJsonDocument::fromVariant(hosts).toJson(QJsonDocument::Compact)));
  }

  // The connectivity check and the Wi-Fi commands, answered from the lab's Wi-Fi world here.
  void installNetworkCommands() {
    const platform::Getenv env = platform::processEnvironment();
    installConnectivityCommands(dispatcher_, env, std::cerr);
    auto wlan = platform::WorldWlanApi::fromEnvironment(env, [](const std::string& line) {
      std::cerr << line + "\n" << std::flush;
    });
    installWlanCommands(dispatcher_, std::move(wlan), blocking_, [](const std::string& line) {
      std::cout << line + "\n" << std::flush;
    });
  }

  // Runs once the main window exists, before it is first shown: the deep-link scheme, the
  // tray, the window's saved geometry.
  void setup() {
    registerDeepLink();
    const std::string scheme = colorScheme_ ? colorScheme_->current().toStdString() : std::string();
    Tray::Hooks hooks;
    hooks.createPopup = [this](std::optional<int> iconX) { return createPopup(iconX); };
    hooks.destroyPopup = [this](QWidget* popup) { destroyWindow(popup); };
    hooks.menuChosen = [this](const std::string& id) {
      if (auto request = menuRequest(id))
        events_->emitTo(std::string(context_.mainWindow->label), request->event, request->payload);
    };
    tray_ = std::make_unique<Tray>(std::move(hooks), trayImageFor(scheme, false), std::cout);
    installTrayCommands(dispatcher_, shared_, *tray_, std::cerr);
    geometry_ = new GeometryKeeper(mainView_, platform::processEnvironment(), std::cout, std::cerr);
    geometry_->restore();
  }

  // Registered once per place of the executable: a moved executable registers again.
  void registerDeepLink() {
    auto registered = registry_.isRegistered(std::string(config::kDeepLinkScheme));
    if (auto* yes = std::get_if<bool>(&registered); yes != nullptr && *yes) return;
    if (std::string error = registry_.registerAll(); error.empty())
      std::cout << "register_deeplink: scheme registered" << std::endl;
    else
      std::cerr << "register_deeplink: register_all failed: " << error << std::endl;
  }

  // The borderless pop-up over the tray icon, hidden until the tray places it.
  QWidget* createPopup(std::optional<int> iconX) {
    // The pop-up's pages point its arrow at the icon.
    const QString place =
        iconX ? QStringLiteral("window.__TIVORAN_TRAY_ICON_X__ = %1;\n").arg(*iconX) : QString();
    QWebEngineView* view =
        createWindow(QStringLiteral("tray_window"), QStringLiteral("index.html"), place);
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::NoDropShadowWindowHint);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->page()->setBackgroundColor(Qt::transparent);
    view->setFixedSize(Tray::kPopupWidth, Tray::kPopupHeight);
    return view;
  }

  // Destroys a window made by createWindow: its pages' requests, sockets and listeners go
  // first.
  void destroyWindow(QWidget* window) {
    auto it = std::find(views_.begin(), views_.end(), window);
    if (it == views_.end()) return;
    QWebEngineView* view = *it;
    views_.erase(it);
    const std::string label = view->objectName().toStdString();
    dropWindow(label);
    bridges_.erase(label);
    view->close();
    delete view;
  }

  // The pages' event, HTTP and WebSocket plugins; their messages reach a page through its
  // window's bridge.
  void installPlugins() {
    Deliver deliver = [this](const std::string& window, int64_t channel, const Json& message) {
      auto it = bridges_.find(window);
      if (it != bridges_.end() && it->second) it->second->deliver(channel, message);
    };
    const QSslConfiguration tls = pagesTlsConfiguration();
    events_ = std::make_unique<EventHub>(deliver);
    installEventPlugin(dispatcher_, *events_);
    http_ = std::make_unique<HttpPlugin>(
        permissions::HttpScope::fromSettings(
            platform::processEnvironment(),
            [](const std::string& line) { std::cerr << line << std::endl; }),
        tls);
    http_->install(dispatcher_);
    websocket_ = std::make_unique<WebSocketPlugin>(deliver, tls);
    websocket_->install(dispatcher_);
    installDeepLinkPlugin(dispatcher_, links_, registry_);
  }

  // A page that reloads or navigates away leaves nothing open behind it.
  void dropWindow(const std::string& label) {
    events_->dropWindow(label);
    files_->dropWindow(label);
    http_->dropWindow(label);
    websocket_->dropWindow(label);
  }

  QWebEngineView* createWindow(const QString& label, const QString& page,
                               const QString& extraScript = QString()) {
    auto* view = new QWebEngineView();
    view->setObjectName(label);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* webPage = new QWebEnginePage(profile_, view);
    auto* channel = new QWebChannel(webPage);
    auto* bridge = new Bridge(dispatcher_, label, webPage, channel);
    channel->registerObject(QStringLiteral("tivoranBridge"), bridge);
    bridges_[label.toStdString()] = bridge;
    QObject::connect(webPage, &QWebEnginePage::loadStarted, webPage,
                     [this, label = label.toStdString()] { dropWindow(label); });
    webPage->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("tivoran-bridge"));
    // The window's label reaches the pages before their first script runs.
    script.setSourceCode(QStringLiteral("window.__TIVORAN_WINDOW__ = Object.freeze({label: %1});\n")
                             .arg(jsonText(label)) +
                         extraScript + hostsScript_ + channelScript_);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    webPage->scripts().insert(script);
    view->setPage(webPage);
    view->setUrl(QUrl(qstr(config::kPageScheme) + "://" + qstr(config::kPageHost) + "/" + page));
    views_.push_back(view);
    return view;
  }

  static QString jsonText(const QString& text) {
    return QString::fromUtf8(
               QJsonDocument::fromVariant(QVariantList{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
  }

  // Every window's pages hear of a new desktop colour scheme as a DOM event.
  void announceTheme(const QString& theme) {
    const QString detail = theme.isEmpty() ? QStringLiteral("null") : jsonText(theme);
    for (QWebEngineView* view : views_) {
      view->page()->runJavaScript(
          QStringLiteral(
              "window.dispatchEvent(new CustomEvent('tivoran:theme-changed', {detail: %1}))")
              .arg(detail));
    }
  }

  // app_exit: close the pages, then the profile, then leave the event loop with 0. Runs
  // after the current channel callback has returned, since it deletes that page.
  void exitApplication(int code = 0) {
    QTimer::singleShot(0, [this, code] {
      closeAll();
      QCoreApplication::exit(code);
    });
  }

  // Re-executes this program with the arguments it was started with, after the pages and the
  // profile are closed (their storage is on disk) and the single-instance lock is let go: the
  // same process id would otherwise make the new shell see its own lock as held.
  std::string restartApplication() {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || ::access(exe.c_str(), X_OK) != 0) return "cannot restart: the program is not found";
    QTimer::singleShot(0, [this, exe] {
      closeAll();
      if (instance_ != nullptr) instance_->release();
      std::vector<std::string> args = arguments_;
      if (args.empty()) args.push_back(exe);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::cout << std::flush;
      // Nothing of this run reaches the new one: the engine leaves sockets open without
      // close-on-exec (its DevTools listener among them), which would keep their ports taken.
      ::close_range(3, ~0U, 0);
      ::execv(exe.c_str(), argv.data());
      std::cerr << "restart failed: " << std::strerror(errno) << std::endl;
      std::_Exit(101);
    });
    return {};
  }

  // Pages go before the profile they live on, so the profile's storage is flushed last.
  void closeAll() {
    closing_ = true;
    // Blocking work ends first (a scan's wait is cut short), while its answers still have a
    // bridge to go to.
    blocking_->shutdown();
    tray_.reset();
    bridges_.clear();
    for (QWebEngineView* view : views_) {
      view->close();
      delete view;  // deletes its page and channel
    }
    views_.clear();
    delete profile_;
    profile_ = nullptr;
  }

  const AppContext& context_;
  SharedData& shared_;
  std::vector<std::string> arguments_;
  platform::SingleInstance* instance_;
  Dispatcher dispatcher_{
      [](std::function<void()> task) { QThreadPool::globalInstance()->start(std::move(task)); }};
  platform::XdgUrlOpener opener_;
  QWebEngineProfile* profile_ = nullptr;
  pages::PageSchemeHandler* schemeHandler_ = nullptr;
  QPointer<platform::ColorSchemeWatcher> colorScheme_;
  QString channelScript_;
  QString hostsScript_;
  bool closing_ = false;
  std::vector<QWebEngineView*> views_;
  QWebEngineView* mainView_ = nullptr;
  std::map<std::string, QPointer<Bridge>> bridges_;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<HttpPlugin> http_;
  std::unique_ptr<WebSocketPlugin> websocket_;
  std::shared_ptr<BlockingPool> blocking_ = std::make_shared<BlockingPool>();
  std::shared_ptr<FileResources> files_ = std::make_shared<FileResources>();
  DeepLinks links_;
  platform::XdgDeepLinkRegistry registry_;
  std::unique_ptr<Tray> tray_;
  GeometryKeeper* geometry_ = nullptr;  // owned by the main window
};

// The second start's whole run: its arguments go to the running instance, then it ends
// with 0.
int handOver(platform::SingleInstance& instance, int argc, char** argv) {
  platform::Handover handover;
  for (int i = 0; i < argc; ++i) handover.args.emplace_back(argv[i]);
  std::error_code ec;
  handover.cwd = std::filesystem::current_path(ec).string();
  const platform::EncodedHandover encoded = platform::encodeHandover(handover);
  if (encoded.argumentsDropped)
    std::cerr << "the arguments are too long to hand over; the running instance is only focused"
              << std::endl;
  const std::string error = platform::sendHandover(instance.socketPath().toStdString(),
                                                   encoded.line, std::chrono::seconds(10));
  if (!error.empty()) {
    std::cerr << "cannot reach the running instance: " << error << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

// The order of start-up: single instance first (a second start ends there), the shared
// state, then deep link, global shortcut (no shortcut is registered), and the pages' HTTP,
// file-system, OS, dialog, process, shell and WebSocket plugins, which have nothing to set
// up until the pages use them; the setup hook (deep-link registration, tray, geometry, whose
// keeper is the window-event listener); last the command handler, installed when the
// window's bridge is made. The tray places its pop-up itself (the window positioner).
int runApplication(int argc, char** argv) {
  // One instance: a later start hands its arguments to the running one and ends, before it
  // has made anything of its own.
  platform::SingleInstance instance(platform::runtimeFolder(), qstr(config::kIdentifier));
  const platform::SingleInstance::Role role = instance.claim();
  switch (role) {
    case platform::SingleInstance::Role::Second:
      return handOver(instance, argc, argv);
    case platform::SingleInstance::Role::Unknown:
      std::cerr << "single instance: " << instance.error().toStdString() << "; running alone"
                << std::endl;
      break;
    case platform::SingleInstance::Role::First:
      break;
  }

  SharedData shared;
  std::vector<std::string> arguments(argv, argv + argc);  // before Qt takes its own out

  std::optional<AppContext> context;
  runOnContextThread([&] { context = generateContext(); });

  // Read by the engine when the first profile starts.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
          QByteArray::fromStdString(
              engineFlags(platform::processEnvironment()("QTWEBENGINE_CHROMIUM_FLAGS"),
                          platform::processEnvironment()("TIVORAN_ENGINE_SWITCHES"))));
  pages::registerPageScheme();
  pages::registerAssetScheme();
  QCoreApplication::setApplicationName(qstr(config::kDataFolderName));
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationVersion(qstr(config::kVersion));
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(qstr(config::kPackageName));
  app.setQuitOnLastWindowClosed(true);
  QApplication::setWindowIcon(defaultWindowIcon());

  Shell shell(*context, shared, std::move(arguments), &instance);
  if (std::string error = shell.build(); !error.empty()) {
    std::cerr << "error while running the application: " << error << std::endl;
    return 101;
  }
  // Only the lock's holder may replace the socket.
  if (role == platform::SingleInstance::Role::First) {
    if (QString error = instance.listen(); !error.isEmpty())
      std::cerr << "single instance: cannot listen: " << error.toStdString() << std::endl;
  }
  QObject::connect(&instance, &platform::SingleInstance::secondInstance, &app,
                   [&shell](const platform::Handover& h) { shell.secondInstance(h); });
  return app.exec();
}

}  // namespace tivoran::shell
