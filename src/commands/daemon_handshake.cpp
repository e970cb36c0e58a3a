/*
 * Fetches a token over a Unix stream socket: connect, read to the end of the stream, check the
 * UTF-8, trim. The result tells a failed open from a failed read, and that decides what follows:
 * an open failure is tried again through the delay, a read failure is answered at once. The reply
 * is moved from attempt to attempt, so only the last one answers.
 */
#include "commands/daemon_handshake.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace tivoran::shell {
namespace {

// The service writes 64 characters and closes; a peer that sends more or never closes is
// not the service.
constexpr size_t kMaxToken = 64 * 1024;
constexpr int kReadTimeoutSeconds = 5;
constexpr int kAttempts = 3;

std::string osError(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void attempt(platform::Getenv getenv, Delay delay, Reply reply, int n) {
  // The path is looked up again at every attempt, as at every invocation.
  TokenRead r = readTokenOnce(authSocketPath(getenv));
  switch (r.kind) {
    case TokenRead::kOk:
      reply(Answer::result(std::move(r.text)));
      return;
    case TokenRead::kReadFailed:
      reply(Answer::error("failed to read daemon token: " + r.text));
      return;
    case TokenRead::kOpenFailed:
      if (n >= kAttempts) {
        reply(Answer::error("failed to open daemon auth pipe: " + r.text));
        return;
      }
      // n counts from 1, so the waits are 300 * 2 = 600 ms and 300 * 3 = 900 ms; the third failure
      // is answered above. `delay` is copied into the task, not moved, because it is the object
      // being called.
      delay(std::chrono::milliseconds(300 * (n + 1)),
            [getenv = std::move(getenv), delay, reply = std::move(reply), n]() mutable {
              attempt(std::move(getenv), std::move(delay), std::move(reply), n + 1);
            });
      return;
  }
}

}  // namespace

std::string trimUnicodeSpace(std::string_view s) {
  // begin == s.size() means no other character than white space was seen yet. For " a b " begin
  // becomes 1 and end 4, which gives "a b".
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    const text::Utf8Sequence seq = text::decodeUtf8(s.substr(i));
    if (!text::isWhiteSpace(seq.codePoint)) {
      if (begin == s.size()) begin = i;
      end = i + seq.length;
    }
    i += seq.length;
  }
  return begin == s.size() ? std::string() : std::string(s.substr(begin, end - begin));
}

std::string authSocketPath(const platform::Getenv& getenv) {
  // The service serves the default for an empty value; so does the shell.
  if (std::optional<std::string> v = getenv("TIVORAN_AUTH_SOCKET");
      v && !v->empty() && text::validUtf8(*v)) {
    return *v;
  }
  return std::string(kDefaultAuthSocket);
}

TokenRead readTokenOnce(const std::string& path) {
  Fd sock;
  sock.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return {TokenRead::kOpenFailed, osError(errno)};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused too, so the zeroed address keeps its
  // terminating NUL. A NUL inside the path would cut it short.
  if (path.size() >= sizeof(addr.sun_path) || path.find('\0') != std::string::npos) {
    return {TokenRead::kOpenFailed, osError(ENAMETOOLONG)};
  }
  path.copy(addr.sun_path, path.size());
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return {TokenRead::kOpenFailed, osError(errno)};
  }
  // The limit applies to each read, not to the whole transfer; when it expires, read fails and the
  // answer is a read failure.
  timeval tv{kReadTimeoutSeconds, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string data;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(sock.fd, buf, sizeof(buf));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {TokenRead::kReadFailed, osError(errno)};
    }
    data.append(buf, static_cast<size_t>(n));
    // Exactly 65536 bytes still pass.
    if (data.size() > kMaxToken) {
      return {TokenRead::kReadFailed,
              "the token is longer than " + std::to_string(kMaxToken) + " bytes"};
    }
  }
  // Checked on the complete data, since a character may be split between two reads.
  if (!text::validUtf8(data)) return {TokenRead::kReadFailed, "stream did not contain valid UTF-8"};
  return {TokenRead::kOk, trimUnicodeSpace(data)};
}

void daemonHandshake(const platform::Getenv& getenv, const Delay& delay, Reply reply) {
  // Without a delay function the waits block the calling thread, 1.5 s in all at most.
  Delay d = delay ? delay : [](std::chrono::milliseconds ms, std::function<void()> task) {
    std::this_thread::sleep_for(ms);
    task();
  };
  attempt(getenv, std::move(d), std::move(reply), 1);
}

}  // namespace tivoran::shell
