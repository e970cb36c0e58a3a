#include "tivoran-discovery/discovery/ping/ping.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "icmp/socket.h"
#include "tivoran-discovery/discovery/arp/arp.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::ping {
namespace {

// The echo identifier of the process: the low 16 bits of its id.
uint16_t PingId() {
  static const uint16_t id = uint16_t(::getpid() & 0xFFFF);
  return id;
}

// The probe's own sequence counter; a request carries the low 16 bits of the incremented value.
uint16_t NextSeq() {
  static std::atomic<uint32_t> seq{0};
  return uint16_t(seq.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The payload: the send time as nanoseconds since the Unix epoch, signed 64-bit big-endian.
std::vector<uint8_t> SendTime() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::vector<uint8_t> b(8);
  for (int i = 7; i >= 0; --i, ns >>= 8) b[size_t(i)] = uint8_t(ns & 0xFF);
  return b;
}

}  // namespace

std::optional<utils::DiscoveredDevice> SendPing(const boost::asio::ip::address& ip, bool arp,
                                                Duration timeout) {
  std::vector<uint8_t> payload = SendTime();
  icmp::EchoOptions o;
  o.payload = payload;
  o.timeout = timeout;
  // Every member of a multicast group answers; a unicast target answers from its own address,
  // and a reply from another host with the same numbers (the service's other pings count their
  // own sequence) is not this address's.
  o.anySequence = ip.is_multicast();
  o.fromTarget = !ip.is_multicast();
  auto r = icmp::Echo(ip, PingId(), NextSeq(), o);
  if (!r) return std::nullopt;

  int64_t rtt = std::chrono::duration_cast<std::chrono::milliseconds>(r->rtt).count();
  std::string from = r->from.to_string();
  logger::Logger().Tracef("PING IP: %s RTT: %dms", from, rtt);
  utils::DiscoveredDevice d;
  d.discoveryType = {std::string(utils::kDiscoveryPing)};
  d.net.ip = from;
  d.stats.ping = rtt;
  if (arp) d.net.mac = arp::ResolveArp(from);
  return d;
}

}  // namespace tv::discovery::ping
