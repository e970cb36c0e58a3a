/*
 * Runs an echo exchange over a non-blocking raw socket. Echo opens a Socket for the target's
 * family, sends one request and passes Receive a matcher that knows the identifier and sequence
 * number. Receive waits with poll, strips and parses what arrives, and offers each parsed message
 * to the matcher until one is accepted or the deadline passes. Failures travel back as Error
 * values through Result, with ErrTimeout for a wait that ran out.
 */
#include "icmp/socket.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tv::icmp {
namespace {

// ICMP_FILTER of <linux/icmp.h> (a mask of the ICMPv4 types the raw socket drops), which does
// not mix with the glibc headers above.
constexpr int kIcmpFilter = 1;

// The address as a socket address of the family's socket.
socklen_t ToSockaddr(Family family, const Address& address, sockaddr_storage& out) {
  // Fields not set below, such as the port, must be zero rather than stack contents.
  std::memset(&out, 0, sizeof(out));
  Address a = Normalized(address);
  if (family == Family::kV4) {
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    // to_bytes is already in network order, so the bytes are copied without htonl.
    auto bytes = a.to_v4().to_bytes();
    std::memcpy(&s->sin_addr, bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* s = reinterpret_cast<sockaddr_in6*>(&out);
  s->sin6_family = AF_INET6;
  auto v6 = a.to_v6();
  auto bytes = v6.to_bytes();
  std::memcpy(&s->sin6_addr, bytes.data(), 16);
  // A link-local address is ambiguous without its zone, so the scope goes along.
  s->sin6_scope_id = v6.scope_id();
  return sizeof(sockaddr_in6);
}

Address FromSockaddr(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
    boost::asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &in->sin_addr, 4);
    return boost::asio::ip::address_v4(b);
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
  boost::asio::ip::address_v6::bytes_type b;
  std::memcpy(b.data(), &in6->sin6_addr, 16);
  // The zone is left out: callers compare and print the bare address.
  return boost::asio::ip::address_v6(b);
}

}  // namespace

// One shared object, made at first use. Receive returns it when the deadline has passed, which
// sets a timeout apart from the errno errors.
const Error& ErrTimeout() {
  static const Error e = NewError("i/o timeout");
  return e;
}

Result<std::unique_ptr<Socket>> Socket::Open(Family family, Options options) {
  int domain = family == Family::kV4 ? AF_INET : AF_INET6;
  int proto = family == Family::kV4 ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
  int fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, proto);
  if (fd < 0) return ErrnoError("socket", errno);
  // From here the Socket owns the descriptor, so the error return after setsockopt closes it
  // through the destructor.
  std::unique_ptr<Socket> s(new Socket(family, fd));
  if (options.echoRepliesOnly) {
    // Fewer wake-ups: the kernel drops what no echo exchange could take. The exchange still
    // checks every message itself.
    int r;
    if (family == Family::kV4) {
      // A set bit blocks its type: with reply type 0 the mask is 0xFFFFFFFE.
      uint32_t blocked = ~(1u << kEchoReplyV4);
      r = setsockopt(fd, SOL_RAW, kIcmpFilter, &blocked, sizeof(blocked));
    } else {
      icmp6_filter f;
      ICMP6_FILTER_SETBLOCKALL(&f);
      ICMP6_FILTER_SETPASS(kEchoReplyV6, &f);
      r = setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof(f));
    }
    if (r != 0) return ErrnoError("setsockopt", errno);
  }
  return s;
}

Socket::~Socket() {
  close(fd_);
}

Error Socket::SendTo(const Address& to, std::span<const uint8_t> message) {
  // Checked before ToSockaddr, whose to_v4 would throw for a plain IPv6 address on an IPv4 socket.
  // A mapped address passes, as FamilyOf counts it as IPv4.
  if (FamilyOf(to) != family_) return NewError("sendto: address family does not match socket");
  sockaddr_storage sa;
  socklen_t len = ToSockaddr(family_, to, sa);
  for (;;) {
    ssize_t n =
        sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&sa), len);
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    // The socket is non-blocking, so a full send buffer shows up here; wait up to a second for
    // room, then try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return NewError("sendto: socket not writable");
      continue;
    }
    return ErrnoError("sendto", errno);
  }
}

// The deadline is a fixed point in time, so messages that the matcher refuses do not extend the
// wait. match runs on the caller's thread, once per parsed message.
Result<Received> Socket::Receive(SteadyTime deadline,
                                 const std::function<Verdict(const Received&)>& match) {
  std::array<uint8_t, 1500> buf;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return ErrTimeout();
    // Round up, so the wait never ends a fraction of a millisecond early and spins.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd_, POLLIN, 0};
    // The cap keeps the value within int; a longer wait simply takes several rounds. With 0.4 ms
    // left, the rounded-up wait is 1 ms.
    int r = poll(&p, 1, int(std::min<int64_t>(ms, 60'000)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", errno);
    }
    if (r == 0) continue;  // the deadline check above ends the wait
    // Drain everything queued before waiting again.
    for (;;) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof(from);
      ssize_t n =
          recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The queue is empty: leave the inner loop and go back to the deadline check and poll.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return ErrnoError("recvfrom", errno);
      }
      // Read before parsing, so that the work below does not count towards the round trip.
      auto at = std::chrono::steady_clock::now();
      std::span<const uint8_t> bytes(buf.data(), size_t(n));
      if (family_ == Family::kV4) {
        auto payload = Ipv4Payload(bytes);
        // Goes on with the next queued datagram, not with poll.
        if (!payload) continue;
        bytes = *payload;
      }
      auto m = ParseMessage(family_, bytes);
      if (!m) continue;
      Received got{FromSockaddr(from), std::move(*m), at};
      if (match(got) == Verdict::kAccept) return got;
    }
  }
}

Result<EchoReply> Echo(const Address& to, uint16_t id, uint16_t seq, const EchoOptions& o) {
  Family family = FamilyOf(to);
  auto socket = Socket::Open(family, o.socket);
  if (!socket) return socket.error();
  auto request = EchoRequest(family, id, seq, o.payload);
  // The clock starts before the send, so time spent waiting for buffer room counts against the
  // timeout and in the reported round trip.
  auto start = std::chrono::steady_clock::now();
  if (Error e = (*socket)->SendTo(to, request)) return e;
  auto got = (*socket)->Receive(start + o.timeout, [&](const Received& r) {
    const Message& m = r.message;
    // A raw socket also receives replies meant for other probes, so the type alone proves nothing;
    // identifier and sequence number tie a reply to this request. With anySequence the identifier
    // alone does that.
    bool ours = IsEchoReply(family, m) && m.id == id && (o.anySequence || m.seq == seq) &&
                (!o.fromTarget || r.from == Normalized(to));
    return ours ? Socket::Verdict::kAccept : Socket::Verdict::kSkip;
  });
  if (!got) return got.error();
  return EchoReply{got->at - start, got->from, std::move(got->message)};
}

}  // namespace tv::icmp
