/*
 * Turns probe answers and console entries into finished device records and hands them out through
 * a queue. For a subnet, a parallel scan calls ScanAddress, which merges the answers in a fixed
 * order, so a later source overwrites fields an earlier one set. For a console's list, records
 * arrive on an inner queue and gain a vendor and icons before they are sent on. The merge steps
 * work in place on one record, and discoveryType keeps the sources' tags in merge order.
 */
#include "tivoran-discovery/discovery/discovery.h"

#include <thread>

#include "kit/format.h"
#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/discovery/corvane/corvane.h"
#include "tivoran-discovery/discovery/oui/oui.h"
#include "tivoran-discovery/discovery/ping/ping.h"
#include "tivoran-discovery/discovery/zemradb/zemradb.h"
#include "tivoran-discovery/discovery/zemrapi/zemrapi.h"
#include "tivoran-discovery/logger/logger.h"
#include "tivoran-discovery/utils/scan.h"

namespace tv::discovery {
namespace {

using logger::Logger;

constexpr std::string_view kMaker = "Corvane";
// The queue between the console query and the completion of its records.
constexpr size_t kVarnoQueue = 10;

void Append(DiscoveredDevice& d, std::string_view type) {
  d.discoveryType.emplace_back(type);
}

}  // namespace

const Probes& RealProbes() {
  // Built on the first call and alive until the program ends, so callers may keep the reference.
  static const Probes probes{
      [](const IpAddress& ip, Duration t) { return ping::SendPing(ip, true, t); },
      [](const IpAddress& ip, Duration t) { return corvane::SendCorvane(ip, t); },
      [](const IpAddress& ip, Duration t) { return zemrapi::SendZemrapi(ip, t); },
      [](std::string_view model) { return zemradb::FindDevice(model); },
  };
  return probes;
}

void loadFromOui(DiscoveredDevice& d) {
  if (d.net.mac.empty()) return;
  if (auto v = oui::ResolveOui(d.net.mac)) d.identification.vendor = std::string(v->Name);
  // The tag marks a lookup, not a hit: an unregistered MAC gets it with the vendor left as it was.
  Append(d, utils::kDiscoveryOui);
}

void loadFromZemradb(DiscoveredDevice& d, const Probes& probes) {
  auto db = probes.findDevice(d.identification.model);
  if (!db) return;
  Append(d, utils::kDiscoveryZemradb);
  if (!db->identification.model.empty()) d.identification.model = db->identification.model;
  if (d.identification.name.empty()) d.identification.name = db->identification.name;
  d.identification.family = db->identification.family;
  d.icon.zemradbId = db->icon.zemradbId;
  d.icon.sourceLarge = db->icon.sourceLarge;
  d.icon.sourceSmall = db->icon.sourceSmall;
}

void mergeCorvane(DiscoveredDevice& d, const DiscoveredDevice& answer, const Probes& probes) {
  Append(d, utils::kDiscoveryCorvane);
  d.net.hostname = answer.net.hostname;
  // An answer without a MAC clears the one from the echo, though the arp and oui tags stay.
  d.net.mac = answer.net.mac;
  d.identification.model = answer.identification.model;
  d.identification.version = answer.identification.version;
  d.identification.vendor = kMaker;
  d.identification.name = answer.net.hostname;
  d.stats.uptime = answer.stats.uptime;
  // Comes last because it looks up the model set above and fills the name only when the host name
  // was empty.
  loadFromZemradb(d, probes);
}

void loadFingerPrintIcon(DiscoveredDevice& d) {
  if (d.icon.fingerprintId <= 0) return;
  std::string base = "https://" + config::StaticHost() + "/fingerprint/0/";
  d.icon.sourceLarge = base + Sprintf("%d_257x257.png", d.icon.fingerprintId);
  d.icon.sourceSmall = base + Sprintf("%d_51x51.png", d.icon.fingerprintId);
}

std::optional<DiscoveredDevice> ScanAddress(const IpAddress& ip, Duration timeout,
                                            const Probes& probes) {
  auto& log = Logger();
  const std::string text = ip.to_string();
  log.Tracef("discovering %s", text);
  // The probes run in turn, whichever answers, so at 500 ms each a silent address can hold its
  // worker for about 1.5 s.
  auto echo = probes.ping(ip, timeout);
  auto corvane = probes.corvane(ip, timeout);
  auto zemrapi = probes.zemrapi(ip, timeout);
  if (!echo && !corvane && !zemrapi) {
    log.Tracef("Discover: Nothing on %s", text);
    return std::nullopt;
  }
  log.Tracef("device discovered on %s", text);
  DiscoveredDevice d;
  d.net.ip = text;
  if (echo) {
    Append(d, utils::kDiscoveryPing);
    d.stats.ping = echo->stats.ping;
    if (!echo->net.mac.empty()) {
      Append(d, utils::kDiscoveryArp);
      d.net.mac = echo->net.mac;
    }
  }
  // Runs before the UDP answer is merged, so only the echo's MAC is looked up and kMaker can
  // replace the vendor found.
  loadFromOui(d);
  if (corvane) mergeCorvane(d, *corvane, probes);
  if (zemrapi) {
    Append(d, utils::kDiscoveryZemrapi);
    // The HTTPS model wins over the database's: VA6LR becomes VA6-LR in mergeCorvane and VA6LR
    // again here.
    if (!zemrapi->identification.model.empty())
      d.identification.model = zemrapi->identification.model;
    d.identification.vendor = kMaker;
  }
  return d;
}

void Discover(const Context& ctx, std::string_view network, int prefix, int workers,
              Duration timeout, const Chan<DiscoveredDevice>& results, const Probes& probes) {
  Logger().Infof("started for network %s/%d", network, prefix);
  utils::ParallelNetworkScan(ctx, network, prefix, workers, results,
                             [&](const IpAddress& ip) { return ScanAddress(ip, timeout, probes); });
  Logger().Infof("ended for network %s/%d", network, prefix);
  // Closed only after the scan returns, as the scan sends on this queue.
  results.Close();
}

void DiscoverVarno(const Context& ctx, const std::optional<IpAddress>& network,
                   const Chan<DiscoveredDevice>& results, const varno::ConsoleOptions& options) {
  Logger().Infof("started Varno call for network %s", network ? network->to_string() : "");
  Chan<DiscoveredDevice> listed(kVarnoQueue);
  // Needs its own thread: a list longer than kVarnoQueue would fill the queue and block the sender
  // with nobody receiving.
  std::thread query([&] { varno::DiscoverVarno(ctx, network, listed, options); });
  while (auto d = listed.Recv()) {
    loadFromOui(*d);
    loadFingerPrintIcon(*d);
    results.Send(std::move(*d));
  }
  // The loop ends once listed is closed; the thread must still be joined, as destroying a joinable
  // std::thread ends the program.
  query.join();
  results.Close();
}

}  // namespace tv::discovery
