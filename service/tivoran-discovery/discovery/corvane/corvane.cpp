/*
 * Probes one address over UDP and turns the reply into a device record. SendCorvane hands both
 * requests to sendUdpPackets, which opens a socket for each through Connect, sends, and waits on
 * the two together against one deadline. Each answer read goes to the caller's callback, through
 * which SendCorvane parses the version 2 answer while the wait still runs. parsePacket walks the
 * items and gives all or nothing, with FirmwareVersion shortening the firmware text.
 */
#include "tivoran-discovery/discovery/corvane/corvane.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/format.h"
#include "kit/strings.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::corvane {
namespace {

using logger::Logger;
using std::chrono::steady_clock;

constexpr char kRequestV1[] = {1, 0, 0, 0};
constexpr char kRequestV2[] = {2, 0, 0, 0};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A UDP socket connected to the target, or -1 with errno set.
int Connect(const boost::asio::ip::address& ip, uint16_t port) {
  sockaddr_storage to{};
  socklen_t len;
  if (ip.is_v6()) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&to);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    auto b = ip.to_v6().to_bytes();
    std::memcpy(&s->sin6_addr, b.data(), b.size());
    // A link-local IPv6 address is ambiguous without its scope, which names the interface to send
    // from.
    s->sin6_scope_id = ip.to_v6().scope_id();
    len = sizeof *s;
  } else {
    auto* s = reinterpret_cast<sockaddr_in*>(&to);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    s->sin_addr.s_addr = htonl(ip.to_v4().to_uint());
    len = sizeof *s;
  }
  // Non-blocking, because a socket reported readable may still have nothing to give; recv then
  // returns EAGAIN instead of holding the loop past its deadline.
  int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), len) != 0) {
    // close may overwrite errno, and the caller prints the reason connect failed.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

std::string FirmwareVersion(std::string_view fw) {
  // The first match of v[0-9]+\.[0-9]+\.[0-9]+; digit runs and dots never overlap, so a greedy
  // scan from each "v" decides without backtracking.
  for (size_t i = 0; i < fw.size(); ++i) {
    if (fw[i] != 'v') continue;
    size_t p = i + 1;
    bool ok = true;
    for (int group = 0; group < 3 && ok; ++group) {
      // The dot is consumed by p++ inside the test, so the digits of the group start right after
      // it. In "v1.2.3.4.5" the three groups stop at the third dot and the result is "1.2.3".
      if (group && (p >= fw.size() || fw[p++] != '.')) ok = false;
      size_t start = p;
      while (ok && p < fw.size() && IsDigit(fw[p])) ++p;
      if (p == start) ok = false;
    }
    if (ok) return std::string(fw.substr(i + 1, p - i - 1));
  }
  return std::string(fw);
}

std::array<std::optional<std::string>, 2> sendUdpPackets(
    const boost::asio::ip::address& address, uint16_t port,
    const std::array<std::string_view, 2>& requests, Duration timeout, const EnoughFn& enough) {
  std::array<std::optional<std::string>, 2> answers;
  std::array<pollfd, 2> fds{};
  std::string target = address.to_string();
  int open = 0;
  for (size_t i = 0; i < 2; ++i) {
    // The slot starts at -1 so that a failed Connect leaves it ignored by the send, poll and close
    // steps below.
    fds[i] = {-1, POLLIN, 0};
    int fd = Connect(address, port);
    if (fd < 0) {
      Logger().Tracef("Corvane: Error connecting to %s with %s", target, std::strerror(errno));
      continue;
    }
    fds[i].fd = fd;
    ++open;
  }
  // One fixed deadline serves both sockets. The time left is worked out anew on each turn, so an
  // interrupted poll or a first answer does not lengthen the wait.
  const auto deadline = steady_clock::now() + timeout;
  for (size_t i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    // An unreachable target may refuse at once; its read below then fails at once too.
    ::send(fds[i].fd, requests[i].data(), requests[i].size(), MSG_NOSIGNAL);
  }
  char buf[kMaxAnswer];
  while (open > 0) {
    auto left = deadline - steady_clock::now();
    if (left <= Duration::zero()) break;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // ppoll takes whole seconds and the remainder apart: 1.5 s left becomes {1, 500000000}.
    timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    int ready = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (size_t i = 0; i < 2; ++i) {
      // revents can carry POLLERR although only POLLIN was asked for. A refused port shows up that
      // way, and its failing recv closes the slot, so two refusals end the loop before the
      // deadline.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      // A datagram longer than the buffer is cut to it (MSG_TRUNC not asked: n is what fits).
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n >= 0) {
        Logger().Tracef("Corvane: Got response from %s with length %d", target, n);
        answers[i] = std::string(buf, size_t(n));
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;  // ppoll ignores negative descriptors
      --open;
      // Zeroing the count ends the outer loop, but this pass goes on: a later slot that is ready
      // is still read and takes the count to -1, which also stops the loop. Sockets left open are
      // closed below.
      if (answers[i] && enough && enough(i, *answers[i])) open = 0;
    }
  }
  for (size_t i = 0; i < 2; ++i) {
    if (!answers[i]) Logger().Tracef("Corvane: No response from %s", target);
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  return answers;
}

std::optional<utils::DiscoveredDevice> parsePacket(std::string_view b) {
  auto& log = Logger();
  if (b.size() < 4) {
    log.Trace("Corvane: Response too short");
    return std::nullopt;
  }
  if (log.Enabled(logger::kTrace)) {
    log.Tracef("Corvane: parsing response: %s", HexEncode(b));
    log.Tracef("Corvane: parsing response: %s", b);
  }
  utils::DiscoveredDevice d;
  d.discoveryType = {std::string(utils::kDiscoveryCorvane)};
  // The header is stepped over unread, so its version byte plays no part, and a bare 4-byte answer
  // gives a record with only its discovery type.
  size_t pos = 4;
  while (pos < b.size()) {
    if (b.size() - pos < 3) {
      log.Trace("Corvane: Response ends too early - reading item id and length");
      return std::nullopt;
    }
    uint8_t type = uint8_t(b[pos]);
    // The casts to uint8_t keep bytes from 0x80 up from being sign-extended: 01 2C gives 300, and
    // 00 80 gives 128.
    size_t len = size_t(uint8_t(b[pos + 1])) << 8 | uint8_t(b[pos + 2]);
    pos += 3;
    // Compared with what is left rather than as pos + len; pos never passes b.size(), so the
    // subtraction cannot wrap.
    if (len > b.size() - pos) {
      log.Trace("Corvane: Response ends too early - reading item value");
      return std::nullopt;
    }
    log.Tracef("Corvane: Parsing item %x with length %d", type, len);
    std::string_view v = b.substr(pos, len);
    switch (type) {
      case kHardwareAddress:
        if (v.size() >= 6)
          d.net.mac = utils::SanitizeMac(Sprintf("%02x:%02x:%02x:%02x:%02x:%02x", uint8_t(v[0]),
                                                 uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]),
                                                 uint8_t(v[4]), uint8_t(v[5])));
        break;
      case kFirmware:
        d.identification.version = FirmwareVersion(v);
        break;
      case kUptime:
        // Each byte is widened to unsigned before its shift, so a high first byte stays positive:
        // FF FF FF FF becomes 4294967295, not -1.
        if (v.size() >= 4)
          d.stats.uptime = int64_t(uint32_t(uint8_t(v[0])) << 24 | uint32_t(uint8_t(v[1])) << 16 |
                                   uint32_t(uint8_t(v[2])) << 8 | uint8_t(v[3]));
        break;
      case kHostname:
        d.net.hostname = std::string(v);
        d.identification.name = std::string(v);
        break;
      case kModel:
        d.identification.model = std::string(v);
        break;
      default:
        break;
    }
    pos += len;
  }
  return d;
}

std::optional<utils::DiscoveredDevice> SendCorvane(const boost::asio::ip::address& ip,
                                                   Duration timeout, uint16_t port) {
  // Version 2 describes the device when it parses; the two answers are never combined.
  std::optional<utils::DiscoveredDevice> d;
  // The callback stores its result in d as it judges the answer; index 1 is the version 2 request.
  // A malformed version 2 answer leaves d empty and returns false, so the wait for version 1 goes
  // on.
  auto answers = sendUdpPackets(
      ip, port, {std::string_view(kRequestV1, 4), std::string_view(kRequestV2, 4)}, timeout,
      [&](size_t i, const std::string& answer) { return i == 1 && (d = parsePacket(answer)); });
  // Version 1 is looked at only after the wait, so a device that answers it alone, and stays
  // silent on version 2, costs the full timeout.
  if (!d && answers[0]) d = parsePacket(*answers[0]);
  if (d) d->net.ip = ip.to_string();
  return d;
}

}  // namespace tv::discovery::corvane
