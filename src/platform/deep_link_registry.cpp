/*
 * Does the file work of registration, while the deep_link_xdg functions build and parse the texts.
 * The check looks at the default handler first and then compares the entry's Exec value with the
 * one registration would write. Folders are looked up again on each call, and a failure comes back
 * as text, empty meaning success for the writing side.
 */
#include "platform/deep_link_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/deep_link_xdg.h"
#include "platform/xdg_dirs.h"

namespace tivoran::platform {
namespace {

// Files of the desktop's configuration are small; a larger one is not ours to rewrite.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

QString qpath(const std::string& s) {
  return QString::fromStdString(s);
}

// The file's text; empty for a file that does not exist. An error text in `error`.
std::string readText(const QString& path, std::string& error) {
  QFile file(path);
  // A missing file leaves `error` untouched, so callers start with it empty and test it rather
  // than the returned text.
  if (!file.exists()) return {};
  if (!QFileInfo(path).isFile()) {
    error = "not a regular file: " + path.toStdString();
    return {};
  }
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
    return {};
  }
  if (file.size() > kMaxFileBytes) {
    error = "too large: " + path.toStdString();
    return {};
  }
  return file.readAll().toStdString();
}

std::string writeText(const QString& path, const std::string& text) {
  if (!QDir().mkpath(QFileInfo(path).path()))
    return "cannot create the folder of " + path.toStdString();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit())
    return "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
  return {};
}

}  // namespace

XdgDeepLinkRegistry::XdgDeepLinkRegistry(std::vector<std::string> schemes, std::string program,
                                         Getenv getenv)
    : schemes_(std::move(schemes)), program_(std::move(program)), getenv_(std::move(getenv)) {}

std::variant<bool, std::string> XdgDeepLinkRegistry::isRegistered(const std::string& scheme) {
  auto data = xdgDataHome(getenv_);
  auto config = xdgConfigHome(getenv_);
  if (!data || !config) return std::string("no home folder");
  std::string error;
  const std::string mimeapps = readText(qpath(*config + "/mimeapps.list"), error);
  if (!error.empty()) return error;
  auto handler = defaultHandler(mimeapps, "x-scheme-handler/" + scheme);
  if (!handler || *handler != kDesktopEntryName) return false;
  const std::string entry =
      readText(qpath(*data + "/applications/" + std::string(kDesktopEntryName)), error);
  if (!error.empty()) return error;
  auto exec = desktopEntryExec(entry);
  auto expected = desktopExec(program_);
  // Both sides are compared in their escaped form. A missing Exec line or a path that cannot be
  // encoded counts as not registered, not as an error.
  return exec && expected && *exec == *expected;
}

std::string XdgDeepLinkRegistry::registerAll() {
  auto data = xdgDataHome(getenv_);
  auto config = xdgConfigHome(getenv_);
  if (!data || !config) return "no home folder";
  // Encoded before anything is written, so a refused path leaves both files as they were.
  auto exec = desktopExec(program_);
  if (!exec) return "the program's path cannot stand in a desktop entry";
  // The entry goes first, so a failure here returns before the list is pointed at it.
  if (std::string e = writeText(qpath(*data + "/applications/" + std::string(kDesktopEntryName)),
                                desktopEntry(*exec, schemes_));
      !e.empty())
    return e;
  const QString listPath = qpath(*config + "/mimeapps.list");
  std::string error;
  std::string mimeapps = readText(listPath, error);
  // An unreadable list comes back as empty text; going on would replace the user's list with one
  // that holds just our schemes.
  if (!error.empty()) return error;
  for (const std::string& scheme : schemes_) {
    mimeapps = withDefaultHandler(mimeapps, "x-scheme-handler/" + scheme, kDesktopEntryName);
  }
  return writeText(listPath, mimeapps);
}

}  // namespace tivoran::platform
