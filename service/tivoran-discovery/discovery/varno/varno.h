// The gateway console's list of the devices it manages ("/proxy/devices" on port 8900, with
// their Wi-Fi statistics and fingerprint icon ids), its conversion into discovered devices, and
// the query of it for one network. The service's network data reads the same list.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/https_client.h"
#include "kit/chan.h"
#include "kit/context.h"
#include "kit/json.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::varno {

// One device of the console's list.
struct varnoResponse {
  int64_t Experience = 0;
  std::string Hostname;
  std::string IconDeviceZemradbId;
  int64_t IconDeviceId = 0;
  int64_t IconEngineId = 0;  // not used
  int64_t LinkDownloadRateKbps = 0;
  int64_t LinkUploadRateKbps = 0;
  std::string Ip;
  std::string Mac;
  std::string Model;
  std::string Name;
  std::string RadioProtocol;
  int64_t Signal = 0;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    using T = varnoResponse;
    return std::make_tuple(
        Field("experience", &T::Experience), Field("hostname", &T::Hostname),
        Field("icon_device_zemradb_id", &T::IconDeviceZemradbId),
        Field("icon_device_id", &T::IconDeviceId), Field("icon_engine_id", &T::IconEngineId),
        Field("link_download_rate_kbps", &T::LinkDownloadRateKbps),
        Field("link_upload_rate_kbps", &T::LinkUploadRateKbps), Field("ip", &T::Ip),
        Field("mac", &T::Mac), Field("model", &T::Model), Field("name", &T::Name),
        Field("radio_protocol", &T::RadioProtocol), Field("signal", &T::Signal));
  }
};

// The Wi-Fi generation of a radio protocol ("b" 1, "a" 2, "g" 3, "n"/"na"/"ng" 4, "ac" 5,
// "ax" 6, "be" 7); 0 for any other text.
int64_t WifiVersion(std::string_view radio_protocol);

// The record of one listed device: discoveryType ["varno"], address, canonical MAC (none when
// the console gives none), host name,
// model, name, the Wi-Fi statistics and the icon ids.
utils::DiscoveredDevice ToDiscoveredDevice(const varnoResponse& device);

// How a console is reached: its port, the well-known local host name (empty: the setting,
// config::ConsoleHostName), the limit of one query and the bound of its answer.
struct ConsoleOptions {
  int port = 8900;
  std::string host_name;
  Duration timeout = std::chrono::seconds(2);
  // Lists are small; a larger body ends the query (a console is outside input).
  size_t max_body = 4u << 20;
};
const ConsoleOptions& DefaultConsoleOptions();

// The client of one console query: config::NewLanProbeClient with the options' limits.
std::unique_ptr<https::Client> NewConsoleClient(const ConsoleOptions& options);

// GET `url`: the list, or nothing on any failure (trace line). An empty array is a list.
std::optional<std::vector<varnoResponse>> getTopologyFromNetwork(
    const Context& ctx, const std::string& url,
    const ConsoleOptions& options = DefaultConsoleOptions());

// Sends one record per listed device, in list order.
void parseResponse(const std::vector<varnoResponse>& devices,
                   const Chan<utils::DiscoveredDevice>& results);

// The console's list for the network of `network`: asked from the well-known host name, else
// (no list, and `network` IPv4) from the network address with its last byte plus one (255 wraps
// to 0: for 192.168.1.0 it asks 192.168.1.1). Sends every listed device and closes `results`.
// The queries end early when `ctx` ends.
void DiscoverVarno(const Context& ctx, const std::optional<boost::asio::ip::address>& network,
                   const Chan<utils::DiscoveredDevice>& results,
                   const ConsoleOptions& options = DefaultConsoleOptions());

}  // namespace tv::discovery::varno
