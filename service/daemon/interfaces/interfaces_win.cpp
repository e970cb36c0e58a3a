// The Windows side of the inventory: the commands it runs and the console's "/proxy/" query.
#include <arpa/inet.h>

#include "daemon/interfaces/interfaces.h"
#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/interfaces/parsers/text.h"
#include "daemon/logger/log.h"
#include "io/command.h"
#include "kit/strings.h"

namespace tv::interfaces {
namespace {

// Standard output of a PowerShell command; none (and the error line) when it fails.
std::optional<std::string> PowerShell(Duration limit, const std::string& command,
                                      const char* failure) {
  // The command travels as a single argument, pipes included. The caller's failure text is a
  // format string and must hold exactly one %s for the error.
  auto r = util::StartCommand(limit, {"powershell", command});
  if (r.error) {
    logger::Errorf(failure, r.error);
    return std::nullopt;
  }
  return r.out;
}

// Error texts of the LAN probe client, as the query logs them.
Result<std::string> fetchData(https::Client& client, const std::string& url) {
  https::Request req;
  req.url = url;
  // The background context sets no deadline, so any time limit has to come from the client passed
  // in.
  auto answer = client.Do(Context::Background(), req);
  if (!answer) {
    // An oversized body means that the server was reached, so it is logged as a read error and not
    // as a failed connection. The caller gets the error either way.
    if (answer.error().Is(https::ErrBodyTooLarge())) {
      logger::Errorf("Varno error reading: %s", answer.error());
    } else {
      logger::Errorf("Varno error opening connection: %s", answer.error());
    }
    return answer.error();
  }
  // Another status counts as an answer with an empty body, not as an error; the caller still hands
  // that body to the JSON decoder.
  if (answer->status != 200) {
    logger::Debugf("Varno request status code was %d", answer->status);
    return std::string();
  }
  return std::move(answer->body);
}

// An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" becomes
// "[::1]". IPv4 addresses and names pass unchanged.
std::string UrlHost(const std::string& host) {
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 ? "[" + host + "]" : host;
}

}  // namespace

// No value means that the command failed, which the caller can tell apart from a table without
// adapters.
std::optional<std::map<std::string, Interface>> Inventory::getAdapterConfiguration() {
  auto out = PowerShell(options_.commandLimit,
                        "Get-Netadapter | Select-Object IfIndex, Status, MacAddress, LinkSpeed",
                        "NETWORKING Get-Netadapter command error: %s");
  if (!out) return std::nullopt;
  return parsers::ParseGetNetAdapterConfiguration(*out);
}

std::map<std::string, Interface> Inventory::getWifiInfo() {
  logger::Debug("Getting WiFi info");
  // PowerShell is switched to UTF-8 output first, so that network names beyond ASCII arrive in a
  // known encoding.
  auto out = PowerShell(
      options_.commandLimit,
      "[Console]::OutputEncoding = [Text.UTF8Encoding]::UTF8; netsh wlan show interfaces",
      "NETWORKING netsh wlan command error: %s");
  if (!out) return {};
  return parsers::ParseNetshWlanOutput(*out);
}

std::vector<std::string> Inventory::getDefaultInterfacesByMetric() {
  auto out = PowerShell(options_.commandLimit,
                        "Get-NetIPInterface -ConnectionState connected -AddressFamily IPv4 | "
                        "Select-Object IfIndex, InterfaceMetric",
                        "NETWORKING Get-NetIPInterface command error: %s");
  if (!out) return {};
  return parsers::ParseGetNetipInterfaceOrdered(*out);
}

// A usable row has at least five fields: destination, mask, gateway, interface address and metric.
// The fourth is matched against the given address and the third is returned; the first match in
// printed order wins. A failed command and a missing route both give an empty string, without a
// log line. Trim also removes the "\r" that splitting on "\n" leaves.
std::string Inventory::getDefaultGatewayByIp(const std::string& ipv4) {
  auto r = util::StartCommand(options_.commandLimit, {"route", "print", "0.0.0.0"});
  if (r.error) return "";
  for (std::string_view line : Split(r.out, "\n")) {
    if (line.find("0.0.0.0") == std::string_view::npos) continue;
    auto fields = parsers::text::SplitRuns(Trim(line), 1);
    if (fields.size() >= 5 && fields[3] == ipv4) return std::string(fields[2]);
  }
  return "";
}

Result<DeviceNetworkInfo> getDeviceInfoFromNetworkSingle(https::Client& lanProbeClient,
                                                         const std::string& host, int port) {
  auto body = fetchData(lanProbeClient,
                        "https://" + UrlHost(host) + ":" + std::to_string(port) + "/proxy/");
  if (!body) return body.error();
  DeviceNetworkInfo info;
  if (Error e = json::Decode(*body, info)) {
    logger::Debugf("Varno error parsing JSON: %s", e);
    return e;
  }
  return info;
}

}  // namespace tv::interfaces
