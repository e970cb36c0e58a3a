#include "permissions/fs_scope.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tivoran::permissions {
namespace fs = std::filesystem;
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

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

BaseFolders userFolders(const std::string& programDir) {
  std::string home = env("HOME");
  BaseFolders b;
  b.resource = programDir;
  b.cache = env("XDG_CACHE_HOME");
  if (b.cache.empty()) b.cache = home + "/.cache";
  b.download = env("XDG_DOWNLOAD_DIR");
  if (b.download.empty()) b.download = home + "/Downloads";
  return b;
}

FsScope::FsScope(const BaseFolders& bases, std::string_view dataFolder) {
  for (const std::string& root :
       {bases.resource, bases.cache + "/" + std::string(dataFolder), bases.download}) {
    // A folder that cannot be named (no home) allows nothing.
    if (std::string r = resolved(root); !r.empty() && r != "/") roots_.push_back(r);
  }
}

bool FsScope::allows(std::string_view path) const {
  std::string p = resolved(path);
  if (p.empty()) return false;
  for (const std::string& root : roots_) {
    if (p == root ||
        (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string pathNotAllowed(std::string_view path) {
  return "forbidden path: " + std::string(path);
}

}  // namespace tivoran::permissions
