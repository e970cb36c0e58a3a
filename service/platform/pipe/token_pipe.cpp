#include "platform/pipe/token_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kit/env.h"
#include "kit/format.h"

namespace tv::platform {
namespace {

std::optional<uid_t> ParseUid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<uid_t>(v);
}

Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    return Errorf("auth socket path %q is empty or too long", path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// The folder of the socket: made 0711 when missing, else it must be ours and closed to writers.
Error PrepareFolder(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (mkdir(folder.c_str(), 0711) == 0) return {};
  if (errno != EEXIST) return ErrnoError("create " + folder, errno);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return ErrnoError("stat " + folder, errno);
  if (!S_ISDIR(st.st_mode)) return Errorf("%s is not a folder", folder);
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Errorf("folder %s must be owned by uid %d and writable by nobody else", folder,
                  geteuid());
  }
  return {};
}

}  // namespace

ConsoleUserSource ConsoleUserSourceFromEnv() {
  ConsoleUserSource s;
  s.seat_file = GetEnvOr("TIVORAN_SEAT_FILE", s.seat_file);
  if (auto v = LookupEnv("TIVORAN_CONSOLE_UID")) s.fallback_uid = *v;
  return s;
}

Result<uid_t> ConsoleUser(const ConsoleUserSource& source) {
  std::ifstream in(source.seat_file);
  if (in) {
    // Only a seat with an active session names a user; without one the fallback is not used,
    // as nobody sits at this machine's console.
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("ACTIVE_UID=", 0) == 0) {
        if (auto uid = ParseUid(std::string_view(line).substr(11))) return *uid;
      }
    }
    return NewError("no active console session");
  }
  if (auto uid = ParseUid(source.fallback_uid)) return *uid;
  return NewError("no active console session");
}

PipeClient::~PipeClient() {
  close(fd_);
}

Error PipeClient::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::unique_ptr<PipeListener>> PipeListener::Create(const std::string& path) {
  auto addr = Address(path);
  if (!addr.ok()) return addr.error();
  if (auto err = PrepareFolder(path)) return err;

  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Errorf("%s exists and is not a socket", path);
    // A socket file: live when someone still accepts on it, else left over from an earlier run.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return ErrnoError("socket", errno);
    int rc = connect(probe, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    int connect_errno = errno;
    close(probe);
    if (rc == 0) return Errorf("another server already serves %s", path);
    if (connect_errno != ECONNREFUSED) {
      errno = connect_errno;
      return ErrnoError("probe " + path, errno);
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return ErrnoError("remove stale " + path, errno);
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    auto err = ErrnoError("bind " + path, errno);
    close(fd);
    return err;
  }
  // Every local user may connect; who gets the token is decided by the peer's uid.
  const char* failed = chmod(path.c_str(), 0666) != 0 ? "chmod "
                       : listen(fd, 64) != 0          ? "listen "
                                                      : nullptr;
  if (failed) {
    auto err = ErrnoError(failed + path, errno);
    close(fd);
    unlink(path.c_str());
    return err;
  }
  return std::unique_ptr<PipeListener>(new PipeListener(fd, path));
}

PipeListener::~PipeListener() {
  Close();
  close(fd_);
}

Result<std::unique_ptr<PipeClient>> PipeListener::Accept() {
  for (;;) {
    if (closed_.load()) return NewError("listener closed");
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (closed_.load()) return NewError("listener closed");
      return ErrnoError("accept", errno);
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      auto err = ErrnoError("peer credentials", errno);
      close(c);
      return err;
    }
    // A client that never reads must not hold the server: 64 bytes fit any socket buffer, and
    // the limit covers a peer that shrank its buffer.
    timeval tv{1, 0};
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return std::make_unique<PipeClient>(c, cred.uid);
  }
}

void PipeListener::Close() {
  if (closed_.exchange(true)) return;
  // Wakes a blocked accept (Linux answers it with EINVAL).
  shutdown(fd_, SHUT_RDWR);
  unlink(path_.c_str());
}

}  // namespace tv::platform
