#include "platform/xdg_dirs.h"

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

}  // namespace tivoran::platform
