// Scanning every host address of a subnet with a fixed number of parallel workers.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <optional>
#include <string_view>

#include "kit/chan.h"
#include "kit/context.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::utils {

using IpAddress = boost::asio::ip::address;

// Probes one address; called once per address of the scan, from any worker.
using AddressScanner = std::function<std::optional<DiscoveredDevice>(const IpAddress&)>;

// Probes every host address of `network`/`prefix_len` with `workers` parallel workers and sends
// each device found to `results` (waiting while it is full). IPv4 addresses come in ascending
// order from the first to the last host address (both addresses of a /31, the one of a /32);
// an IPv6 network yields all its addresses. Once `ctx` ends no worker starts another address;
// the devices of the probes in progress are still sent, so the caller reads `results` until
// the scan returns (or closes it). Returns when every worker and the address generator have
// ended; `results` stays open.
// A worker count below 1 is refused with an error line.
void ParallelNetworkScan(const Context& ctx, std::string_view network, int prefix_len, int workers,
                         const Chan<DiscoveredDevice>& results, const AddressScanner& scanner);

}  // namespace tv::discovery::utils
