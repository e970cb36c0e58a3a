/*
 * Sends one ICMP echo request over a raw socket opened for that call and waits for the answer to
 * it. SendEcho turns the target into a socket address, has the wire functions build the request,
 * then reads in a loop until a message matches or the time is up. Received bytes pass through
 * StripIPv4Header (IPv4 only) and Parse, which also recovers the request that an error message
 * quotes. Only the identifier and the sequence counter are shared by the process; a probe keeps
 * the rest on its own stack.
 */
#include "icmp/icmp.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tv::icmp {
namespace {

using std::chrono::steady_clock;

// Replies larger than a standard frame are not ours: a request carries a few bytes.
constexpr size_t kReadSize = 1500;

// Owns one descriptor, so that the early returns of SendEcho close the socket. Two copies would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a big-endian 16-bit value; the caller makes sure that at + 1 is inside. Where char is
// signed, a low byte of 0xEF would without the cast widen to a negative number and set the whole
// high byte.
uint16_t Get16(std::string_view b, size_t at) {
  return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}

// The family decides first because the numbers overlap: type 3 is unreachable in ICMPv4 but time
// exceeded in ICMPv6.
bool IsError(bool v6, uint8_t type) {
  using namespace wire;
  if (v6)
    return type == kUnreachable6 || type == kPacketTooBig6 || type == kTimeExceeded6 ||
           type == kParameterProblem6;
  return type == kUnreachable4 || type == kSourceQuench4 || type == kTimeExceeded4 ||
         type == kParameterProblem4;
}

// The echo request an error message quotes: after the error's own 8 bytes comes the packet that
// caused it, IP header first, then at least the first 8 bytes of its ICMP message.
std::optional<std::pair<uint16_t, uint16_t>> QuotedEcho(bool v6, std::string_view invoking) {
  std::string_view inner;
  if (v6) {
    constexpr size_t kIPv6Header = 40;
    // The size check comes first, as it covers the read of byte 6, the next-header field, and the
    // 8 inner bytes used below.
    if (invoking.size() < kIPv6Header + 8 || uint8_t(invoking[6]) != IPPROTO_ICMPV6) return {};
    inner = invoking.substr(kIPv6Header);
    if (uint8_t(inner[0]) != wire::kEchoRequest6) return {};
  } else {
    auto stripped = wire::StripIPv4Header(invoking);
    if (!stripped || uint8_t(invoking[9]) != IPPROTO_ICMP || stripped->size() < 8) return {};
    inner = *stripped;
    if (uint8_t(inner[0]) != wire::kEchoRequest4) return {};
  }
  return std::make_pair(Get16(inner, 4), Get16(inner, 6));
}

// Only replies and error messages reach the socket; the kernel drops the rest (echo requests
// that loopback shows every raw socket, router adverts, ...) before they cost a wake-up.
void InstallFilter(int fd, bool v6) {
  using namespace wire;
  if (v6) {
    icmp6_filter f;
    // f starts out uninitialised, so this must run before single types are let through.
    ICMP6_FILTER_SETBLOCKALL(&f);
    for (uint8_t t :
         {kEchoReply6, kUnreachable6, kPacketTooBig6, kTimeExceeded6, kParameterProblem6})
      ICMP6_FILTER_SETPASS(t, &f);
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
  } else {
    icmp_filter f{};
    // A set bit blocks its type, hence the complement of the wanted ones.
    f.data = ~((1u << kEchoReply4) | (1u << kUnreachable4) | (1u << kSourceQuench4) |
               (1u << kTimeExceeded4) | (1u << kParameterProblem4));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &f, sizeof f);
  }
}

}  // namespace

uint16_t EchoIdentifier() {
  // Fixed at the first call; process id 70000 gives 70000 - 65536 = 4464.
  static const uint16_t id = uint16_t(::getpid() & 0xFFFF);
  return id;
}

uint16_t NextSequence() {
  static std::atomic<uint32_t> counter{0};
  // Relaxed order is enough: callers need distinct numbers, and no other data is published with
  // them. The 65536th call returns 0.
  return uint16_t(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

namespace wire {

// Adds big-endian 16-bit words, folds the carries into the low 16 bits and inverts the result. For
// 08 00 00 00 12 34 00 01 the sum is 0x1A35 and the checksum 0xE5CA. The fold is a loop because
// adding a carry can make another: 0x1FFFF becomes 0x10000, then 1.
uint16_t Checksum(std::string_view bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += Get16(bytes, i);
  if (i < bytes.size()) sum += uint32_t(uint8_t(bytes[i])) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

std::string EncodeEcho(bool v6, uint8_t type, uint16_t id, uint16_t seq, std::string_view data) {
  std::string m(8, '\0');
  m[0] = char(type);
  m[4] = char(id >> 8);
  m[5] = char(id);
  m[6] = char(seq >> 8);
  m[7] = char(seq);
  m.append(data);
  if (!v6) {
    // Bytes 2 and 3 are still zero here, as the sum requires; once it is stored, Checksum over the
    // whole message gives 0.
    uint16_t sum = Checksum(m);
    m[2] = char(sum >> 8);
    m[3] = char(sum);
  }
  return m;
}

std::optional<std::string_view> StripIPv4Header(std::string_view packet) {
  if (packet.size() < 20 || (uint8_t(packet[0]) >> 4) != 4) return std::nullopt;
  // The low four bits count 32-bit words: 0x45 means 20 bytes, 0x46 means 24.
  size_t header = size_t(uint8_t(packet[0]) & 0x0F) * 4;
  if (header < 20 || header > packet.size()) return std::nullopt;
  return packet.substr(header);
}

// The returned data is a view into b, so the message must not be used after the caller's buffer is
// gone. A type that is neither echo nor error comes back with just type and code.
std::optional<Message> Parse(bool v6, std::string_view b) {
  if (b.size() < 4) return std::nullopt;
  Message m;
  m.type = uint8_t(b[0]);
  m.code = uint8_t(b[1]);
  bool echo = v6 ? (m.type == kEchoRequest6 || m.type == kEchoReply6)
                 : (m.type == kEchoRequest4 || m.type == kEchoReply4);
  if (echo) {
    if (b.size() < 8) return std::nullopt;
    m.id = Get16(b, 4);
    m.seq = Get16(b, 6);
    m.data = b.substr(8);
  } else if (IsError(v6, m.type)) {
    if (b.size() < 8) return std::nullopt;
    m.quoted = QuotedEcho(v6, b.substr(8));
  }
  return m;
}

}  // namespace wire

EchoResult SendEcho(const Echo& echo, std::chrono::nanoseconds timeout) {
  EchoResult r;
  // Unwrapped before v6 and multicast are worked out, so a mapped address is treated as IPv4 in
  // both.
  IpAddress target = echo.target;
  if (target.is_v6() && target.to_v6().is_v4_mapped())
    target = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, target.to_v6());
  const bool v6 = target.is_v6();
  const bool multicast = target.is_multicast();

  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                 v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP)));
  if (fd.get() < 0) {
    r.status = EchoStatus::kNoSocket;
    r.error = errno;
    return r;
  }
  InstallFilter(fd.get(), v6);

  sockaddr_storage to{};
  socklen_t to_len;
  if (v6) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&to);
    s->sin6_family = AF_INET6;
    auto bytes = target.to_v6().to_bytes();
    std::memcpy(&s->sin6_addr, bytes.data(), bytes.size());
    s->sin6_scope_id = target.to_v6().scope_id();
    to_len = sizeof *s;
  } else {
    auto* s = reinterpret_cast<sockaddr_in*>(&to);
    s->sin_family = AF_INET;
    s->sin_addr.s_addr = htonl(target.to_v4().to_uint());
    to_len = sizeof *s;
  }
  std::string request = wire::EncodeEcho(v6, v6 ? wire::kEchoRequest6 : wire::kEchoRequest4,
                                         echo.id, echo.seq, echo.data);
  // Taken before the call so that received - sent covers the whole trip; the deadline counts from
  // here too.
  r.sent = steady_clock::now();
  if (::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
               to_len) < 0) {
    r.status = EchoStatus::kSendFailed;
    r.error = errno;
    return r;
  }

  const auto deadline = r.sent + timeout;
  std::array<char, kReadSize> buf;
  for (;;) {
    // Recomputed on each pass, so skipped messages and interrupted waits do not stretch the limit.
    auto left = deadline - steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    pollfd p{fd.get(), POLLIN, 0};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    int ready = ::ppoll(&p, 1, &ts, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // MSG_DONTWAIT keeps the read from blocking past the deadline if nothing is there after all.
    ssize_t n = ::recvfrom(fd.get(), buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    auto received = steady_clock::now();
    std::string_view bytes(buf.data(), size_t(n));
    std::optional<wire::Message> m;
    if (v6) {
      m = wire::Parse(true, bytes);
    } else if (auto icmp = wire::StripIPv4Header(bytes)) {
      m = wire::Parse(false, *icmp);
    }
    if (!m) {
      ++r.skipped;
      ++r.malformed;
      continue;
    }
    const bool reply = m->type == (v6 ? wire::kEchoReply6 : wire::kEchoReply4);
    const bool ours = reply && m->id == echo.id && (multicast || m->seq == echo.seq);
    // Parse sets quoted just for errors that carry an echo request, so any other non-reply is
    // skipped.
    const bool about_ours =
        !reply && m->quoted && m->quoted->first == echo.id && m->quoted->second == echo.seq;
    if (!ours && !about_ours) {
      ++r.skipped;
      continue;
    }
    if (from.ss_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(&from);
      boost::asio::ip::address_v6::bytes_type a;
      std::memcpy(a.data(), &s->sin6_addr, a.size());
      r.from = boost::asio::ip::address_v6(a);
    } else if (from.ss_family == AF_INET) {
      r.from = boost::asio::ip::address_v4(
          ntohl(reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr));
    }
    r.received = received;
    // m->data points into buf, which ends with this call, so the payload is copied.
    if (ours) r.data.assign(m->data);
    r.status = ours ? EchoStatus::kReply : EchoStatus::kUnreachable;
    return r;
  }
  r.status = EchoStatus::kTimeout;
  return r;
}

}  // namespace tv::icmp
