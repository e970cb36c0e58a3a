/*
 * Finds the folder the service runs from through Linux's /proc/self/exe link, each function
 * building on the one before and passing its error on unchanged.
 */
#include "io/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kit/env.h"
#include "kit/format.h"

namespace tv::util {

Result<std::string> ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return ErrnoError("readlink /proc/self/exe", errno);
  // readlink cuts a long path without an error, so a full buffer counts as too long: at most 4095
  // bytes are accepted.
  if (n == 0 || size_t(n) == sizeof buf) return NewError("readlink /proc/self/exe: path too long");
  return std::string(buf, size_t(n));
}

Result<std::string> ExecutableFolder() {
  auto exe = ExecutablePath();
  if (!exe) return exe.error();
  const std::string& path = *exe;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Errorf("no folder in executable path %s", path);
  // "/opt/tv/app" gives "/opt/tv"; for "/app" the slash is at 0 and substr would give an empty
  // string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

Result<std::string> BaseFolder() {
  if (std::string base = GetEnvOr("BASE", ""); !base.empty()) {
    // The executable's folder must be found even when BASE names the base.
    auto exe = ExecutableFolder();
    if (!exe) return exe.error();
    return base;
  }
  return ExecutableFolder();
}

}  // namespace tv::util
