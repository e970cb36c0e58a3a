// The service's echo requests: one identifier for the process, one sequence counter, and the
// shared ICMP exchange, which skips every message that is not the request's own reply.
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "daemon/pingStore/ping_store.h"
#include "icmp/socket.h"
#include "kit/format.h"
#include "kit/waitgroup.h"

namespace tv::pingstore {
namespace {

// Wider than the 16-bit field it feeds. Its own overflow does no harm: 2^32 is a multiple of
// 65536, so the truncated numbers run on without a jump.
std::atomic<uint32_t> pingSeq{0};

}  // namespace

// The low 16 bits of the process id, the width of the ICMP identifier: process 70000 gives 4464.
uint16_t PingId() {
  static const uint16_t id = uint16_t(getpid() & 0xffff);
  return id;
}

// Starts at 1 and passes from 65535 to 0. The atomic add gives concurrent pings different numbers,
// so their replies can be told apart.
uint16_t NextSequence() {
  return uint16_t(pingSeq.fetch_add(1) + 1);
}

// No value means no reply was obtained. The time is cut to whole milliseconds, so 0.9 ms returns
// 0, which is still a reply.
std::optional<int64_t> SendPing(const Address& address) {
  icmp::EchoOptions options;
  options.timeout = kPingTimeout;
  auto reply = icmp::Echo(address, PingId(), NextSequence(), options);
  if (!reply) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(reply->rtt).count();
}

Result<Address> Resolve(const Context& ctx, const std::string& host) {
  boost::system::error_code ec;
  // A literal address is returned at once, without a lookup or a background task.
  auto literal = boost::asio::ip::make_address(host, ec);
  if (!ec) return literal;
  if (host.empty() || host.size() > 253)
    return Errorf("lookup %s: invalid host name", LogText(host));
  // One slot lets the lookup leave its result even if nobody is receiving yet, or any more.
  Chan<Result<Address>> done(1);
  // getaddrinfo cannot be interrupted, so it runs apart and may outlive this call; hence the
  // captures by value.
  Go([done, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
      done.TrySend(Errorf("lookup %s: %s", host, gai_strerror(rc)));
      return;
    }
    Result<Address> first = Errorf("lookup %s: no such host", host);
    // Takes the first IPv4 or IPv6 entry in the order the system resolver prefers.
    for (auto* a = found; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        boost::asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &in->sin_addr, 4);
        first = Address(boost::asio::ip::address_v4(b));
        break;
      }
      if (a->ai_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
        boost::asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &in6->sin6_addr, 16);
        first = Address(boost::asio::ip::address_v6(b, in6->sin6_scope_id));
        break;
      }
    }
    freeaddrinfo(found);
    done.TrySend(std::move(first));
  });
  Error ended;
  auto got = done.Recv(ctx, &ended);
  if (!got) return ended;
  return std::move(*got);
}

}  // namespace tv::pingstore
