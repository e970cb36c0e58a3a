#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "format.h"

namespace tv {
Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return ErrnoError("read " + path, err);
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  close(fd);
  return text;
}

Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  // A name of its own (O_EXCL): a leftover file or a link planted at the name is never written
  // through, and two writers of one path never share a temporary file.
  std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    return Error(std::make_shared<AtomicWriteError>(AtomicWriteError::kCreate, tmp,
                                                    ErrnoError("open " + tmp, errno)));
  auto fail = [&](AtomicWriteError::Step step, const std::string& what, int err) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return Error(std::make_shared<AtomicWriteError>(step, tmp, ErrnoError(what + " " + tmp, err)));
  };
  // The mode passed through the umask; a file that must be readable by others says so again.
  if (fchmod(fd, mode) != 0) return fail(AtomicWriteError::kCreate, "chmod", errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(AtomicWriteError::kWrite, "write", errno);
    done += size_t(n);
  }
  if (fsync(fd) != 0) return fail(AtomicWriteError::kSync, "sync", errno);
  int rc = close(fd);
  fd = -1;
  if (rc != 0) return fail(AtomicWriteError::kClose, "close", errno);
  if (rename(tmp.c_str(), path.c_str()) != 0)
    return fail(AtomicWriteError::kRename, "rename", errno);
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  // The new file is in place either way; a folder that cannot be synced only makes the rename
  // less certain to survive a power cut, which is no reason to report the write as failed.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace tv
