#include "platform/xdg_dirs.h"

#include <fstream>
#include <sstream>

namespace tivoran::platform {
namespace {

std::optional<std::string> absolute(const Getenv& getenv, const char* name) {
  std::optional<std::string> v = getenv(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  while (v->size() > 1 && v->back() == '/') v->pop_back();
  return v;
}

std::optional<std::string> baseFolder(const Getenv& getenv, const char* variable,
                                      const char* underHome) {
  if (auto v = absolute(getenv, variable)) return v;
  if (auto home = absolute(getenv, "HOME")) return (*home == "/" ? "" : *home) + underHome;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> xdgDataHome(const Getenv& getenv) {
  return baseFolder(getenv, "XDG_DATA_HOME", "/.local/share");
}

std::optional<std::string> xdgConfigHome(const Getenv& getenv) {
  return baseFolder(getenv, "XDG_CONFIG_HOME", "/.config");
}

std::optional<std::string> xdgCacheHome(const Getenv& getenv) {
  return baseFolder(getenv, "XDG_CACHE_HOME", "/.cache");
}

std::optional<std::string> downloadDirFromUserDirs(std::string_view text, std::string_view home) {
  std::optional<std::string> found;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // The file's values are quoted, "$HOME/name" or an absolute path (xdg-user-dirs' format).
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string_view value = line.substr(1, line.size() - 2);
    std::string path;
    constexpr std::string_view kHome = "$HOME";
    if (value.substr(0, kHome.size()) == kHome &&
        (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      path = std::string(home) + std::string(value.substr(kHome.size()));
    } else {
      path = std::string(value);
    }
    found = path;  // the last assignment wins, as in the shell that sources the file
  }
  if (!found || found->empty() || (*found)[0] != '/') return std::nullopt;
  while (found->size() > 1 && found->back() == '/') found->pop_back();
  return found;
}

std::optional<std::string> xdgDownloadDir(const Getenv& getenv) {
  if (auto v = absolute(getenv, "XDG_DOWNLOAD_DIR")) return v;
  auto home = absolute(getenv, "HOME");
  if (!home) return std::nullopt;
  if (auto config = xdgConfigHome(getenv)) {
    std::ifstream file(*config + "/user-dirs.dirs");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      if (auto dir = downloadDirFromUserDirs(text.str(), *home)) return dir;
    }
  }
  return (*home == "/" ? "" : *home) + "/Downloads";
}

}  // namespace tivoran::platform
