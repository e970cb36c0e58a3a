/*
 * Finds the devices that a network's console knows, by fetching its device list over HTTPS and
 * converting it into discovery records. The search first asks the address one above the given
 * gateway, then the addresses behind the console's host name, as far as they lie in the same /24.
 * The first list that is not empty ends it. A failed query and an empty list look alike to the
 * search, so both let it go on.
 */
#include "daemon/util/varno_topology.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "daemon/logger/log.h"
#include "daemon/util/util.h"
#include "io/https_client.h"

namespace tv::util {
std::vector<varnoProxyDevice> getVarnoTopology(const std::string& host,
                                               const ConsoleOptions& options) {
  auto client = NewConsoleClient(options);  // one client per query
  https::Request req;
  req.url = "https://" + host + ":" + std::to_string(options.port) + "/proxy/devices";
  auto answer = client->Do(Context::Background(), req);
  if (!answer) {
    logger::Debugf("Varno topology: error opening connection to %s: %s", host,
                   answer.error().Message());
    return {};
  }
  // The client follows no redirects, so a redirect counts as a failure here too.
  if (answer->status != 200) {
    logger::Debugf("Varno topology: request to %s returned status %d", host, answer->status);
    return {};
  }
  std::vector<varnoProxyDevice> devices;
  if (Error e = json::Decode(answer->body, devices)) {
    logger::Debugf("Varno topology: error parsing JSON from %s: %s", host, e.Message());
    // Returns a new empty list, so nothing decoded before the error gets out.
    return {};
  }
  return devices;
}

std::vector<discovery::utils::DiscoveredDevice> toDiscoveredDevices(
    const std::vector<varnoProxyDevice>& devices) {
  std::vector<discovery::utils::DiscoveredDevice> out;
  out.reserve(devices.size());
  for (const varnoProxyDevice& d : devices) out.push_back(discovery::varno::ToDiscoveredDevice(d));
  return out;
}

bool isInGatewayNetwork(const std::string& address, const std::string& gateway) {
  uint8_t a[4], g[4];
  if (!ParseIPv4(address, a) || !ParseIPv4(gateway, g)) return false;
  return a[0] == g[0] && a[1] == g[1] && a[2] == g[2];
}

std::vector<discovery::utils::DiscoveredDevice> FetchVarnoData(const std::string& gateway,
                                                               const ConsoleOptions& options) {
  auto probe = NextIPv4(gateway);
  // Without an IPv4 gateway neither stage runs, not even the host name lookup.
  if (!probe) return {};
  const std::string& probe_text = *probe;
  if (auto devices = getVarnoTopology(probe_text, options); !devices.empty())
    return toDiscoveredDevices(devices);

  std::string host = options.host_name.empty() ? ConsoleHostName() : options.host_name;
  addrinfo hints{};
  // Naming one socket type keeps getaddrinfo from listing an address once per type, which would
  // repeat the query.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  // The addresses are copied to text so that the list can be freed before the queries and their
  // early returns.
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    else if (a->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                sizeof text);
    else
      continue;
    addresses.push_back(text);
  }
  freeaddrinfo(found);
  for (const std::string& address : addresses) {
    // The probe address differs from the gateway in the last byte only, so it stands for the same
    // /24. An IPv6 address that is not IPv4-mapped fails this test and is just logged.
    if (isInGatewayNetwork(address, probe_text)) {
      if (auto devices = getVarnoTopology(address, options); !devices.empty())
        return toDiscoveredDevices(devices);
    } else {
      logger::Debugf(
          "Varno topology: %s resolves to %s, outside the Wi-Fi network of %s; address ignored",
          host, address, probe_text);
    }
  }
  return {};
}

}  // namespace tv::util
