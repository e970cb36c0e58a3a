/*
 * Replaces a file by filling a temporary sibling and moving it over the target with rename, which
 * switches the name in one step. The order matters: mode, bytes, fsync, close, then rename, so the
 * target name goes from the old content straight to the complete new one. Errors are logged and
 * returned. The temporary name depends on the path alone, so calls for one path must not overlap.
 */
#include "daemon/config/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/logger/log.h"
#include "kit/format.h"

namespace tv::config {
namespace {

// Takes `err` by value, so errno is captured before close and unlink can overwrite it.
Error OsError(std::string_view op, const std::string& path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

}  // namespace

Error SafeWriteFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  // The mode is given at creation, so the file is never readable by others, not even briefly.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    Error e = OsError("open", tmp, errno);
    logger::Errorf("Failed to create temp file %s: %s", tmp, e);
    return e;
  }
  // A leftover temporary file keeps its old mode through O_TRUNC; narrow it before any byte.
  if (::fchmod(fd, mode) != 0) {
    Error e = OsError("chmod", tmp, errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    logger::Errorf("Failed to create temp file %s: %s", tmp, e);
    return e;
  }
  size_t done = 0;
  while (done < data.size()) {
    // A write may be partial: if 4 of 10 bytes go out, the next call starts at offset 4 and asks
    // for 6.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of zero sets no errno, so EIO is reported instead.
      Error e = OsError("write", tmp, n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(tmp.c_str());
      logger::Errorf("Failed to write to temp file: %s", e);
      return e;
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0) {
    Error e = OsError("sync", tmp, errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    logger::Errorf("Failed to sync temp file to disk: %s", e);
    return e;
  }
  // Not retried on failure: Linux releases the descriptor even when close reports an error.
  if (::close(fd) != 0) {
    Error e = OsError("close", tmp, errno);
    ::unlink(tmp.c_str());
    logger::Errorf("Failed to close temp file: %s", e);
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = Errorf("rename %s %s: %s", tmp, path, std::strerror(errno));
    ::unlink(tmp.c_str());
    logger::Errorf("Failed to rename temp file to %s: %s", path, e);
    return e;
  }
  return {};
}

}  // namespace tv::config
