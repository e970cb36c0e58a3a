// A discovery run: the devices of one subnet, found by probing every host address (ICMP echo
// with the ARP table, the maker's UDP discovery protocol, the HTTPS device query, one after the
// other in one worker) and identified by the vendor of their MAC and, for the maker's devices,
// the device-fingerprint database; or the devices of the gateway console's own list. Both send
// their records on a results queue and close it when done.
//
//   Chan<utils::DiscoveredDevice> found(10);
//   Go([&] { discovery::Discover(ctx, "192.168.1.0", 24, 48, 500ms, found); });
//   while (auto d = found.Recv()) ...
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <optional>
#include <string_view>

#include "kit/chan.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "tivoran-discovery/discovery/varno/varno.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery {

using IpAddress = boost::asio::ip::address;
using utils::DiscoveredDevice;

// The probes of one address, each bounded by the run's time-out, and the database lookup that
// completes a maker's device. Tests replace them.
struct Probes {
  using Probe = std::function<std::optional<DiscoveredDevice>(const IpAddress&, Duration)>;
  Probe ping;     // ICMP echo, with the MAC of the ARP table
  Probe corvane;  // the UDP discovery protocol
  Probe zemrapi;  // the HTTPS device query
  std::function<std::optional<DiscoveredDevice>(std::string_view model)> findDevice;
};
// The real probes and the process's fingerprint database.
const Probes& RealProbes();

// Probes every host address of network/prefix with `workers` parallel workers, each probe of the
// run waiting at most `timeout`, and sends a record for every address where something answered.
// Once `ctx` ends no further address is probed (probes in progress finish). Closes `results`.
void Discover(const Context& ctx, std::string_view network, int prefix, int workers,
              Duration timeout, const Chan<DiscoveredDevice>& results,
              const Probes& probes = RealProbes());

// The record of one address (the scanner of Discover): nothing when no probe answered.
std::optional<DiscoveredDevice> ScanAddress(const IpAddress& ip, Duration timeout,
                                            const Probes& probes = RealProbes());

// The gateway console's list for the network of `network` (varno::DiscoverVarno), each device
// completed with the vendor of its MAC and the console's fingerprint icons. Closes `results`.
void DiscoverVarno(const Context& ctx, const std::optional<IpAddress>& network,
                   const Chan<DiscoveredDevice>& results,
                   const varno::ConsoleOptions& options = varno::DefaultConsoleOptions());

// The steps that complete a record.
// With a MAC: the full name of its vendor when the table has one, and "oui".
void loadFromOui(DiscoveredDevice& d);
// "corvane", the answer's host name, MAC, model, version (each even when empty), uptime, vendor
// "Corvane", name = host name; then loadFromZemradb.
void mergeCorvane(DiscoveredDevice& d, const DiscoveredDevice& answer, const Probes& probes);
// The database's record of the model: "zemradb", its model abbreviation (when not empty), its
// product name (only when the record has no name), family and icon URLs.
void loadFromZemradb(DiscoveredDevice& d, const Probes& probes);
// A console fingerprint id above 0: its icons on the static-content host (257 and 51 pixels).
void loadFingerPrintIcon(DiscoveredDevice& d);

}  // namespace tv::discovery
