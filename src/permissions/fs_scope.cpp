#include "permissions/fs_scope.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/xdg_dirs.h"

namespace tivoran::permissions {
namespace fs = std::filesystem;
namespace {

// Lexically normal, then the symbolic links of the part that exists resolved; empty when
// the path is not absolute.
std::string resolved(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  fs::path p(path);
  if (!p.is_absolute()) return {};
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p.lexically_normal(), ec);
  if (ec) return {};
  std::string s = r.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

BaseFolders userFolders(const platform::Getenv& getenv, const std::string& programDir) {
  BaseFolders b;
  std::optional<std::string> resource = getenv("TIVORAN_RESOURCE_DIR");
  b.resource = resource && !resource->empty() && (*resource)[0] == '/' ? *resource : programDir;
  b.cache = platform::xdgCacheHome(getenv).value_or(std::string());
  b.download = platform::xdgDownloadDir(getenv).value_or(std::string());
  return b;
}

FsScope::FsScope(const BaseFolders& bases, std::string_view dataFolder) {
  const std::string cache =
      bases.cache.empty() ? std::string() : bases.cache + "/" + std::string(dataFolder);
  for (const std::string& root : {bases.resource, cache, bases.download}) {
    // A folder that cannot be named (no home) allows nothing.
    if (std::string r = resolved(root); !r.empty() && r != "/") roots_.push_back(r);
  }
}

std::optional<std::string> FsScope::allowedPath(std::string_view path) const {
  std::string p = resolved(path);
  if (p.empty()) return std::nullopt;
  for (const std::string& root : roots_) {
    if (p == root ||
        (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/')) {
      return p;
    }
  }
  return std::nullopt;
}

bool FsScope::allows(std::string_view path) const {
  return allowedPath(path).has_value();
}

std::string pathNotAllowed(std::string_view path) {
  return "forbidden path: " + std::string(path);
}

}  // namespace tivoran::permissions
