/*
 * Builds DNS queries as bytes, checks responses record by record, and runs one UDP exchange or one
 * bare TCP connect on a non-blocking socket. The bytes from Query are what a caller hands to
 * ExchangeUdp, which passes the reply to ParseResponse and then compares identifiers. Both network
 * calls fix their deadline first and give it to WaitFor, so retries share one time budget. Each
 * socket belongs to an Fd and closes with it.
 */
#include "daemon/pingStore/dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "kit/format.h"

namespace tv::pingstore::dns {
namespace {

using SteadyClock = std::chrono::steady_clock;

const Error& ErrTruncated() {
  static const Error e = NewError("dns: message truncated");
  return e;
}

// Skips one encoded name at `at`; false when it runs past the end or holds a reserved label.
bool SkipName(std::span<const uint8_t> m, size_t& at) {
  // A 255-byte encoded name holds at most 127 labels, so 128 rounds reach its closing zero.
  // Pointers are stepped over, not followed, so they cannot loop.
  for (int labels = 0; labels < 128; ++labels) {
    if (at >= m.size()) return false;
    uint8_t len = m[at];
    if ((len & 0xc0) == 0xc0) {  // a compression pointer ends the name
      if (at + 2 > m.size()) return false;
      at += 2;
      return true;
    }
    // Top bits 01 and 10 are reserved; without this test 0x40 would pass as a length of 64.
    if (len & 0xc0) return false;
    ++at;
    if (len == 0) return true;
    // This may step past the end; the size test that opens the next round catches it.
    at += len;
  }
  return false;
}

// Reads big-endian without a bounds check: the caller must already know that at + 2 fits in the
// message.
uint16_t U16(std::span<const uint8_t> m, size_t at) {
  return uint16_t(m[at] << 8 | m[at + 1]);
}

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Splits at the last colon, since an IPv6 host has its own: "[::1]:53" gives "::1" and 53. Only
// literal addresses pass; nothing is looked up.
Result<Endpoint> ParseServer(const std::string& server) {
  size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0) return Errorf("dns: bad server address %q", server);
  std::string host = server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int port = 0;
  auto p = server.data() + colon + 1;
  // The parse must use up the whole rest of the string, so "53x" fails, as does an empty port.
  auto [end, ec] = std::from_chars(p, server.data() + server.size(), port);
  if (ec != std::errc() || end != server.data() + server.size() || port <= 0 || port > 65535)
    return Errorf("dns: bad server address %q", server);
  Endpoint e;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&e.addr);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
  if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(uint16_t(port));
    e.len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    e.len = sizeof(sockaddr_in6);
  } else {
    return Errorf("dns: bad server address %q", server);
  }
  return e;
}

// Waits until `fd` is ready for `events` or the deadline passes.
Error WaitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    // Rounds up: with 0.3 ms left, truncation would give 0 and report a timeout too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return NewError("i/o timeout");
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, int(std::min<int64_t>(left.count(), 60'000)));
    // Readiness includes error conditions, so the caller still has to learn the outcome from recv
    // or SO_ERROR.
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return ErrnoError("poll", errno);
  }
}

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Result<std::vector<uint8_t>> Query(uint16_t id, std::string_view name, uint16_t type) {
  std::vector<uint8_t> m = {uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return Errorf("dns: bad domain name %q", name);
  // The loop also runs when start equals the size, so a leftover final dot is seen as an empty
  // label: "a.." is cut to "a.", and its second round finds length 0 and fails.
  for (size_t start = 0; start <= name.size();) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    size_t len = dot - start;
    if (len == 0 || len > 63) return Errorf("dns: bad domain name %q", name);
    m.push_back(uint8_t(len));
    m.insert(m.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  m.push_back(0);
  m.insert(m.end(), {uint8_t(type >> 8), uint8_t(type), 0, kClassIN});
  return m;
}

Result<Response> ParseResponse(std::span<const uint8_t> m) {
  if (m.size() < 12) return ErrTruncated();
  Response r;
  r.id = U16(m, 0);
  uint16_t flags = U16(m, 2);
  if (!(flags & 0x8000)) return NewError("dns: not a response");
  r.truncated = flags & 0x0200;
  r.rcode = flags & 0x000f;
  size_t questions = U16(m, 4), answers = U16(m, 6);
  size_t at = 12;
  for (size_t i = 0; i < questions; ++i) {
    if (!SkipName(m, at) || at + 4 > m.size()) return ErrTruncated();
    at += 4;
  }
  for (size_t i = 0; i < answers; ++i) {
    if (!SkipName(m, at) || at + 10 > m.size()) return ErrTruncated();
    // After the name come type (2 bytes), class (2), TTL (4) and the data length, hence offset 8
    // of 10.
    size_t rdlength = U16(m, at + 8);
    at += 10;
    if (at + rdlength > m.size()) return ErrTruncated();
    at += rdlength;
  }
  r.answers = answers;
  return r;
}

Result<Response> ExchangeUdp(const std::string& server, std::span<const uint8_t> query, uint16_t id,
                             std::chrono::nanoseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  auto to = ParseServer(server);
  if (!to) return to.error();
  Fd s{socket(to->addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return ErrnoError("socket", errno);
  // Connected: only the server's datagrams reach the socket, and its refusal shows as an error.
  if (connect(s.fd, reinterpret_cast<const sockaddr*>(&to->addr), to->len) != 0)
    return ErrnoError("dial udp", errno);
  if (send(s.fd, query.data(), query.size(), 0) < 0) return ErrnoError("write udp", errno);
  std::array<uint8_t, 4096> buf;
  for (;;) {
    if (Error e = WaitFor(s.fd, POLLIN, deadline)) return e;
    ssize_t n = recv(s.fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      // Readiness can prove false by the time of the read; going round again waits on the same
      // deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return ErrnoError("read udp", errno);
    }
    auto r = ParseResponse(std::span<const uint8_t>(buf.data(), size_t(n)));
    // A reply that does not parse keeps its own error, whatever identifier it carries.
    if (r && r->id != id) return NewError("dns: id mismatch");
    return r;
  }
}

Error DialTcp(const std::string& server, std::chrono::nanoseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  auto to = ParseServer(server);
  if (!to) return to.error();
  Fd s{socket(to->addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return ErrnoError("socket", errno);
  if (connect(s.fd, reinterpret_cast<const sockaddr*>(&to->addr), to->len) == 0) return {};
  if (errno != EINPROGRESS) return ErrnoError("dial tcp", errno);
  if (Error e = WaitFor(s.fd, POLLOUT, deadline)) return Errorf("dial tcp: %v", e);
  int err = 0;
  socklen_t len = sizeof(err);
  // A socket turns writable when the connect fails as well as when it succeeds; only SO_ERROR
  // tells the two apart.
  getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return ErrnoError("dial tcp", err);
  return {};
}

}  // namespace tv::pingstore::dns
