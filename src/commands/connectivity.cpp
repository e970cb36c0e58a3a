/*
 * Tells whether a TCP connection to a configured endpoint can be opened within a time limit, and
 * registers the commands around that check. The endpoint is parsed once at installation and
 * captured by value, so a later change of the setting has no effect on commands already installed.
 * Connecting is non-blocking and followed by poll, which lets the caller's limit apply instead of
 * the kernel's.
 */
#include "commands/connectivity.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ostream>
#include <string>

#include "text/utf8.h"

namespace tivoran::shell {
namespace {

// Closes the descriptor on every return path of the check; -1 means none was opened.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<sockaddr_in> parseIpv4Endpoint(std::string_view text) {
  // The last colon splits the text, so "[::1]:53" leaves the host "[::1]", which inet_pton refuses
  // as IPv4.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first non-digit: "53x" parses as 53 but ends before the x and is
  // refused here.
  if (ec != std::errc() || end != portText.data() + portText.size() || portText.empty() ||
      port < 1 || port > 65535)
    return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::nullopt;
  return addr;
}

bool checkConnectivity(const sockaddr_in& target, std::chrono::milliseconds timeout) {
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return false;
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounded up, so 0.4 ms left waits 1 ms and false is not reported early. The deadline is fixed
    // before the loop, so interrupted polls do not extend it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{s.fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    // poll also wakes when the connect has failed; SO_ERROR tells the two apart.
    return ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
}

void installConnectivityCommands(Dispatcher& d, const platform::Getenv& getenv, std::ostream& err) {
  const std::string setting =
      getenv(kConnectivityTargetVar).value_or(std::string(kDefaultConnectivityTarget));
  const std::optional<sockaddr_in> target = parseIpv4Endpoint(setting);
  if (!target) {
    err << "check_connectivity: " << kConnectivityTargetVar << " \""
        << text::escapeControlCharacters(setting)
        << "\" is not an IPv4 address and port; the check answers false" << std::endl;
  }
  // Runs on the task runtime's thread, up to the 2-second limit, as the other async commands.
  d.add("check_connectivity",
        Command{Mode::Async, {}, [target](const Invocation&, Reply reply) {
                  reply(Answer::result(target && checkConnectivity(*target, kConnectTimeout)));
                }});
  d.add("scan_darwin_networks",
        Command{Mode::Async,
                {{"mode", ArgType::Text}, {"ssid", ArgType::OptionalText}},
                [](const Invocation&, Reply reply) { reply(Answer::result("")); }});
}

}  // namespace tivoran::shell
