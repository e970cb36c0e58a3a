/*
 * Hands a second start's arguments and working folder to the running instance as one JSON line
 * over a Unix socket. The sender connects, writes the line, shuts down its writing side and waits
 * for the peer to close, which is its sign of success. One deadline spans all these phases, so
 * time spent on connecting leaves less for the rest. The decoder accepts a line only if it has the
 * shape the encoder gives, with at least one argument.
 */
#include "platform/handover.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace tivoran::platform {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Arguments and paths may hold any bytes, so invalid UTF-8 is replaced instead of throwing. The
// output has no raw newline, so the one the encoder appends ends the message.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string osError(const char* what, int code) {
  return std::string(what) + ": " + std::error_code(code, std::generic_category()).message();
}

struct Fd {
  // Negative means nothing to close; the connect loop resets it after closing by hand, so no
  // descriptor is closed twice.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll takes a negative timeout as a wait without end.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

EncodedHandover encodeHandover(const Handover& handover) {
  EncodedHandover out;
  out.line = dump(Json{{"args", handover.args}, {"cwd", handover.cwd}}) + "\n";
  if (out.line.size() > kMaxHandoverBytes && !handover.args.empty()) {
    out.argumentsDropped = true;
    // The working folder is not used by the running side; a huge one goes too.
    out.line = dump(Json{{"args", Json::array({handover.args[0]})}, {"cwd", ""}}) + "\n";
    // Even the first argument can be too long; an empty one takes its place, since decodeHandover
    // refuses an empty array.
    if (out.line.size() > kMaxHandoverBytes)
      out.line = dump(Json{{"args", Json::array({""})}, {"cwd", ""}}) + "\n";
  }
  return out;
}

std::optional<Handover> decodeHandover(std::string_view line) {
  if (line.size() > kMaxHandoverBytes) return std::nullopt;
  // A parse failure gives a discarded value, which is no object and so fails the next check.
  const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || args->empty() || cwd == j.end() || !cwd->is_string())
    return std::nullopt;
  Handover h;
  for (const Json& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

std::string sendHandover(const std::string& socketPath, const std::string& line,
                         std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters are
  // the longest path.
  if (socketPath.size() >= sizeof addr.sun_path) return "socket path too long: " + socketPath;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const auto deadline = Clock::now() + timeout;

  Fd sock;
  // The running instance takes the lock before it listens: until then the socket is missing
  // or refuses, and the second start waits for it.
  for (;;) {
    sock.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) return osError("socket", errno);
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    // Saved at once, as close may overwrite errno.
    const int err = errno;
    ::close(sock.fd);
    sock.fd = -1;
    // Only these errors are worth another try. The deadline is checked after the attempt, so even
    // a zero timeout tries once.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || Clock::now() >= deadline)
      return osError("connect", err);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  size_t sent = 0;
  while (sent < line.size()) {
    pollfd p{sock.fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? "timed out sending" : osError("poll", errno);
    // MSG_NOSIGNAL turns a closed peer into an error instead of a fatal SIGPIPE, and MSG_DONTWAIT
    // leaves all waiting to poll, which keeps the deadline.
    const ssize_t n =
        ::send(sock.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return osError("send", errno);
    sent += static_cast<size_t>(n);
  }
  ::shutdown(sock.fd, SHUT_WR);

  // The running side closes once it has taken the line.
  char buf[256];
  // Received bytes are discarded; only the end of the stream counts as success.
  for (;;) {
    pollfd p{sock.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0)
      return ready == 0 ? "timed out waiting for the running instance" : osError("poll", errno);
    const ssize_t n = ::recv(sock.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return osError("recv", errno);
    if (n == 0) return {};
  }
}

}  // namespace tivoran::platform
