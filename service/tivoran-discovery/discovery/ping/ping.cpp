#include "tivoran-discovery/discovery/ping/ping.h"

#include <chrono>

#include "icmp/icmp.h"
#include "tivoran-discovery/discovery/arp/arp.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::ping {
namespace {

// The payload: the send time as nanoseconds since the Unix epoch, signed 64-bit big-endian.
std::string SendTime() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string b(8, '\0');
  for (int i = 7; i >= 0; --i, ns >>= 8) b[size_t(i)] = char(ns & 0xFF);
  return b;
}

}  // namespace

std::optional<utils::DiscoveredDevice> SendPing(const boost::asio::ip::address& ip, bool arp,
                                                Duration timeout) {
  icmp::Echo echo{ip, icmp::EchoIdentifier(), icmp::NextSequence(), SendTime()};
  icmp::EchoResult r = icmp::SendEcho(echo, timeout);
  auto& log = logger::Logger();
  if (r.malformed) log.Tracef("parse: skipped %d malformed ICMP messages", r.malformed);
  if (r.status != icmp::EchoStatus::kReply) return std::nullopt;

  // The reply's own clock: the payload's time was taken just before sending, as r.sent was.
  int64_t rtt = std::chrono::duration_cast<std::chrono::milliseconds>(r.received - r.sent).count();
  std::string from = r.from.to_string();
  log.Tracef("PING IP: %s RTT: %dms", from, rtt);
  utils::DiscoveredDevice d;
  d.discoveryType = {std::string(utils::kDiscoveryPing)};
  d.net.ip = from;
  d.stats.ping = rtt;
  if (arp) d.net.mac = arp::ResolveArp(from);
  return d;
}

}  // namespace tv::discovery::ping
