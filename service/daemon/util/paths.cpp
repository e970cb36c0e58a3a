/*
 * Finds the folder of the running executable through /proc and lets a non-empty BASE replace it as
 * the base folder. BASE is returned as written, without a check that it exists.
 */
#include "paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/format.h"

namespace tv::util {

Result<std::string> ExecutableFolder() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Errorf("readlink /proc/self/exe: %s", std::strerror(errno));
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Errorf("no folder in executable path %s", path);
  // "/opt/tv/daemon" gives "/opt/tv"; "/daemon" gives "/" instead of empty text.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

Result<std::string> BaseFolder() {
  if (const char* base = std::getenv("BASE"); base && *base) {
    // The executable's folder must be found even when BASE names the base.
    auto exe = ExecutableFolder();
    if (!exe) return exe.error();
    return std::string(base);
  }
  return ExecutableFolder();
}

}  // namespace tv::util
