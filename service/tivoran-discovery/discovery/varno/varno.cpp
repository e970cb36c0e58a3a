/*
 * Asks a gateway console over HTTPS for its device list and puts one record per listed device on a
 * channel. DiscoverVarno drives it: it builds the URL, fetches and decodes the list with a client
 * made for that one query, then has the entries converted and sent. The functions share no
 * changing state; context, options and channel come from the caller.
 */
#include "tivoran-discovery/discovery/varno/varno.h"

#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::varno {

using logger::Logger;

// The comparison is exact and case-sensitive, so "AX" gives 0 just as an empty text does.
int64_t WifiVersion(std::string_view p) {
  if (p == "b") return 1;
  if (p == "a") return 2;
  if (p == "g") return 3;
  if (p == "n" || p == "na" || p == "ng") return 4;
  if (p == "ac") return 5;
  if (p == "ax") return 6;
  if (p == "be") return 7;
  return 0;
}

utils::DiscoveredDevice ToDiscoveredDevice(const varnoResponse& d) {
  utils::DiscoveredDevice dd;
  dd.discoveryType = {std::string(utils::kDiscoveryVarno)};
  dd.net.ip = d.Ip;
  // No MAC stays none: the canonical form of nothing, 00:00:00:00:00:00, is a registered block.
  dd.net.mac = d.Mac.empty() ? "" : utils::SanitizeMac(d.Mac);
  dd.net.hostname = d.Hostname;
  dd.identification.model = d.Model;
  dd.identification.name = d.Name;
  dd.stats.wiFiVersion = d.RadioProtocol;
  dd.stats.wiFiVersionNum = WifiVersion(d.RadioProtocol);
  dd.stats.wiFiExperience = d.Experience;
  dd.stats.wiFiSignal = d.Signal;
  dd.stats.downloadRateKbps = d.LinkDownloadRateKbps;
  dd.stats.uploadRateKbps = d.LinkUploadRateKbps;
  dd.icon.zemradbId = d.IconDeviceZemradbId;
  dd.icon.fingerprintId = d.IconDeviceId;
  return dd;
}

const ConsoleOptions& DefaultConsoleOptions() {
  // Built once, on the first call, and kept until the process ends, so the default arguments that
  // bind to it stay valid.
  static const ConsoleOptions options;
  return options;
}

std::unique_ptr<https::Client> NewConsoleClient(const ConsoleOptions& options) {
  return config::NewLanProbeClient(options.timeout, options.max_body);
}

std::optional<std::vector<varnoResponse>> getTopologyFromNetwork(const Context& ctx,
                                                                 const std::string& url,
                                                                 const ConsoleOptions& options) {
  // The client is a temporary that lives to the end of this full expression, so it outlasts the
  // query.
  return config::GetJson<std::vector<varnoResponse>>(*NewConsoleClient(options), ctx, url, "Varno",
                                                     logger::kTrace);
}

void parseResponse(const std::vector<varnoResponse>& devices,
                   const Chan<utils::DiscoveredDevice>& results) {
  // The receiver reads until the queue is closed, so these sends always complete.
  for (const varnoResponse& d : devices) results.Send(ToDiscoveredDevice(d));
}

void DiscoverVarno(const Context& ctx, const std::optional<boost::asio::ip::address>& network,
                   const Chan<utils::DiscoveredDevice>& results, const ConsoleOptions& options) {
  Logger().Info("Discover: Varno Network discovery started");
  auto url = [&](const std::string& host) {
    return "https://" + host + ":" + std::to_string(options.port) + "/proxy/devices";
  };
  std::string host = options.host_name.empty() ? config::ConsoleHostName() : options.host_name;
  auto list = getTopologyFromNetwork(ctx, url(host), options);
  if (!list) {
    std::optional<boost::asio::ip::address_v4> v4;
    if (network && network->is_v4()) v4 = network->to_v4();
    if (network && network->is_v6() && network->to_v6().is_v4_mapped())
      v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, network->to_v6());
    if (!v4) {
      results.Close();
      return;
    }
    auto bytes = v4->to_bytes();
    // The sum is an int and the cast keeps its low eight bits: 255 gives 256, stored as 0, and
    // bytes[2] is left alone.
    bytes[3] = uint8_t(bytes[3] + 1);
    list =
        getTopologyFromNetwork(ctx, url(boost::asio::ip::address_v4(bytes).to_string()), options);
  }
  // When the second query fails too, nothing is sent, but the channel is still closed below so
  // that the receiver's loop can end.
  if (list) parseResponse(*list, results);
  Logger().Info("Discover: Varno Network finished");
  results.Close();
}

}  // namespace tv::discovery::varno
