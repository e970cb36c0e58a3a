#include "shell/application.h"

#include <pthread.h>

#include <QApplication>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config.h"
#include "commands/command_table.h"
#include "pages/page_scheme.h"
#include "pages/page_table.h"
#include "platform/url_opener.h"
#include "shared_data.h"
#include "shell/bridge.h"

namespace tivoran::shell {
namespace {

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The compiled application context: configuration and page table.
struct AppContext {
  const config::MainWindowConfig* mainWindow;
  const pages::PageTable* pages;
};

AppContext generateContext() {
  const pages::PageTable& table = pages::embeddedPages();
  if (pages::findPage(table, "/index.html") == nullptr) throw std::runtime_error("page table has no /index.html");
  return AppContext{&config::kMainWindow, &table};
}

// Runs the context function on a thread with an 8 MiB stack and takes its result.
AppContext buildContextOnOwnThread() {
  struct Job {
    std::optional<AppContext> result;
    bool panicked = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "context-create");
        try {
          j->result = generateContext();
        } catch (...) {
          j->panicked = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    std::cerr << "the generated application context panicked during creation" << std::endl;
    std::exit(101);
  }
  return *job.result;
}

// Plugins in the order the builder registers them. None of them has behaviour of its own
// in this build yet: single instance, deep link and the tray arrive with their own parts;
// the HTTP, WebSocket, file-system, OS, dialog, process and shell plugins with the pages
// that use them.
const char* const kPluginsBeforeState[] = {"single-instance", "positioner"};
const char* const kPluginsAfterState[] = {"deep-link", "global-shortcut", "http", "fs", "os", "dialog", "process", "shell"};
const char* const kPluginsLast[] = {"websocket"};

QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

class Shell {
 public:
  Shell(const AppContext& context, SharedData& shared) : context_(context), shared_(shared) {}

  // Creates the profile and the main window; an error text when that fails.
  std::string build() {
    profile_ = new QWebEngineProfile(qstr(config::kProfileName));
    if (profile_->isOffTheRecord()) return "the web profile is not persistent";
    schemeHandler_ = new pages::PageSchemeHandler(*context_.pages, profile_);
    profile_->installUrlSchemeHandler(QByteArray(config::kPageScheme.data(), config::kPageScheme.size()), schemeHandler_);

    const QString channelJs = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString shimJs = readResource(QStringLiteral(":/tivoran/bridge.js"));
    if (channelJs.isEmpty() || shimJs.isEmpty()) return "the command bridge scripts are missing";
    channelScript_ = channelJs + QStringLiteral("\n") + shimJs;

    platform::XdgUrlOpener* opener = &opener_;
    installCommands(dispatcher_, CommandContext{&shared_, opener, &std::cerr, [this] { exitApplication(); }});

    mainView_ = createWindow(qstr(context_.mainWindow->label), qstr(context_.mainWindow->page));
    const auto& cfg = *context_.mainWindow;
    mainView_->setWindowTitle(qstr(cfg.title));
    mainView_->setMinimumSize(static_cast<int>(cfg.minWidth), static_cast<int>(cfg.minHeight));
    mainView_->resize(static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    mainView_->setAcceptDrops(cfg.fileDropEnabled);
    if (cfg.visible) mainView_->show();
    return {};
  }

 private:
  QWebEngineView* createWindow(const QString& label, const QString& page) {
    auto* view = new QWebEngineView();
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* webPage = new QWebEnginePage(profile_, view);
    auto* channel = new QWebChannel(webPage);
    channel->registerObject(QStringLiteral("tivoranBridge"), new Bridge(dispatcher_, label, channel));
    webPage->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("tivoran-bridge"));
    script.setSourceCode(channelScript_);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    webPage->scripts().insert(script);
    view->setPage(webPage);
    view->setUrl(QUrl(qstr(config::kPageScheme) + "://" + qstr(config::kPageHost) + "/" + page));
    views_.push_back(view);
    return view;
  }

  // app_exit: close the pages, then the profile, then leave the event loop with 0. Runs
  // after the current channel callback has returned, since it deletes that page.
  void exitApplication() {
    QTimer::singleShot(0, [this] {
      for (QWebEngineView* view : views_) {
        view->close();
        delete view;  // deletes its page and channel
      }
      views_.clear();
      delete profile_;
      profile_ = nullptr;
      QCoreApplication::exit(0);
    });
  }

  const AppContext& context_;
  SharedData& shared_;
  Dispatcher dispatcher_{[](std::function<void()> task) { QThreadPool::globalInstance()->start(std::move(task)); }};
  platform::XdgUrlOpener opener_;
  QWebEngineProfile* profile_ = nullptr;
  pages::PageSchemeHandler* schemeHandler_ = nullptr;
  QString channelScript_;
  std::vector<QWebEngineView*> views_;
  QWebEngineView* mainView_ = nullptr;
};

}  // namespace

int runApplication(int argc, char** argv) {
  // The builder: plugins 1-2, the managed state, plugins 4-11, the handlers, plugin 12.
  std::vector<std::string> plugins(std::begin(kPluginsBeforeState), std::end(kPluginsBeforeState));
  auto shared = std::make_unique<SharedData>();
  plugins.insert(plugins.end(), std::begin(kPluginsAfterState), std::end(kPluginsAfterState));
  plugins.insert(plugins.end(), std::begin(kPluginsLast), std::end(kPluginsLast));

  const AppContext context = buildContextOnOwnThread();

  pages::registerPageScheme();
  QCoreApplication::setApplicationName(qstr(config::kDataFolderName));
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationVersion(qstr(config::kVersion));
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(qstr(config::kPackageName));
  app.setQuitOnLastWindowClosed(true);

  Shell shell(context, *shared);
  if (std::string error = shell.build(); !error.empty()) {
    std::cerr << "error while running the application: " << error << std::endl;
    return 101;
  }
  return app.exec();
}

}  // namespace tivoran::shell
