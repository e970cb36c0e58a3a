/*
 * Asks one device over HTTPS what it is and turns the JSON answer into a discovery record.
 * SendZemrapi builds the URL from the address and passes it to QueryDevice, which fetches, decodes
 * and moves the strings into the record.
 */
#include "tivoran-discovery/discovery/zemrapi/zemrapi.h"

#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::zemrapi {

std::optional<utils::DiscoveredDevice> QueryDevice(const std::string& url, const std::string& ip,
                                                   Duration timeout) {
  auto client = config::NewLanProbeClient(timeout, kMaxAnswer);
  auto doc = config::GetJson<zemrapiResponse>(*client, Context::Background(), url, "Zemrapi",
                                              logger::kTrace);
  if (!doc) return std::nullopt;
  // A document that decodes without an identification member still gives a record, with these
  // strings empty.
  utils::DiscoveredDevice d;
  d.discoveryType = {std::string(utils::kDiscoveryZemrapi)};
  d.net.ip = ip;
  d.identification.family = std::move(doc->identification.family);
  d.identification.model = std::move(doc->identification.model);
  d.identification.name = std::move(doc->identification.product);
  d.identification.subsystemId = std::move(doc->identification.subsystemID);
  return d;
}

std::optional<utils::DiscoveredDevice> SendZemrapi(const boost::asio::ip::address& ip,
                                                   Duration timeout) {
  std::string text = ip.to_string();
  // An IPv6 literal needs brackets in a URL, so ::1 becomes [::1]; the record keeps the bare text.
  std::string host = ip.is_v6() ? "[" + text + "]" : text;
  return QueryDevice("https://" + host + "/api/v1.0/public/device", text, timeout);
}

}  // namespace tv::discovery::zemrapi
