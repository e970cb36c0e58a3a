// The discovery run's first probe of an address: one ICMP echo request; a reply proves a live
// host and gives its round-trip time, and the ARP table then gives its MAC.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>

#include "kit/clock.h"
#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::ping {

// A record with discoveryType ["ping"], the replying address and the round-trip time in whole
// milliseconds, and with `arp` the MAC that the ARP table holds for it; nothing when no reply
// came within `timeout` or no raw socket could be opened. Messages that are not this request's
// reply (other requests', other hosts', errors) are skipped.
std::optional<utils::DiscoveredDevice> SendPing(const boost::asio::ip::address& ip, bool arp,
                                                Duration timeout = config::kProbeTimeout);

}  // namespace tv::discovery::ping
