/*
 * Answers the /networking requests with lambdas that networkingRouter puts into the router's
 * table. The two interface handlers fetch current data, record it in the shared store and then
 * return the same data as JSON. The two topology handlers check their input first and answer 400
 * when parsing or the lookup fails. Shared objects are captured as shared_ptr copies, so they live
 * as long as the registered handlers.
 */
#include "daemon/api/networking_routes.h"

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "daemon/api/request_error_log.h"
#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "daemon/wifi-scan/request.h"
#include "daemon/wifi-scan/scan.h"
#include "kit/format.h"

namespace tv::api {
namespace {

struct Hostname {
  std::string hostname;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("hostname", &Hostname::hostname));
  }
};

}  // namespace

Error networkingRouter(Router& router, std::shared_ptr<util::InterfaceData> store,
                       std::shared_ptr<util::ApiNetworkData> networkData,
                       const windowsscan::ScanSystem* scanSystem) {
  // The handlers dereference both pointers without a check, so a null one is refused here, before
  // any route is registered.
  if (!store || !networkData) return NewError("networking routes: no interface store");
  // One limiter for both topology handlers, so together they share its five lines per window. It
  // sits behind a shared_ptr because a std::function needs a copyable callable and the limiter's
  // mutex cannot be copied.
  auto requestErrors = std::make_shared<RequestErrorLog>();
  const windowsscan::ScanSystem* system = scanSystem ? scanSystem : &wifiscan::DefaultSystem();

  auto getInterfaces = [store](const Request&) {
    auto list = interfaces::GetInterfaceListFresh();
    store->SetInterfaces(list);
    return JsonResponse(200, list);
  };
  auto getConnectedInterface = [store](const Request&) {
    auto connected = interfaces::GetConnectedInterfaceSignalInfoFreshCoalesced();
    store->SetConnectedInterface(connected);
    return JsonResponse(200, connected);
  };
  auto dnsLatency = [](const Request&) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    auto [millis, err] = interfaces::GetDnsLatencyMillis(ctx);
    cancel();
    return JsonResponse(200, millis);
  };
  auto topologyIp = [requestErrors](const Request& r) {
    boost::system::error_code ec;
    // The overload with an error code reports bad text through ec instead of throwing out of the
    // handler.
    auto address = boost::asio::ip::make_address(r.Var("ip"), ec);
    if (ec) {
      requestErrors->Error("GET /connectedInterface/topology/{ip} cant parse IP address");
      return ErrorResponse(400, "Can't parse IP address");
    }
    // The lookup gets the parsed address written back as text, not the client's spelling:
    // "0:0:0:0:0:0:0:1" is passed on as "::1".
    auto info = interfaces::GetDeviceInfoFromNetwork(address.to_string());
    if (!info) {
      logger::Errorf("GET /topology/{ip} error loading from net: %s", info.error().Message());
      return ErrorResponse(400, "Err loading from NET: " + info.error().Message());
    }
    return JsonResponse(200, *info);
  };
  auto hostname = [](const Request&) {
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed buffer is held back from gethostname, so buf ends in a null even
    // if the name fills the rest.
    if (::gethostname(buf, sizeof buf - 1) != 0) {
      Response failed{500, std::strerror(errno), {}};
      failed.Set("Content-Type", "application/json");
      return failed;
    }
    return JsonResponse(200, Hostname{buf});
  };
  auto topology = [networkData, requestErrors, system](const Request& r) {
    static constexpr const char* kFailed = "Cant get connected interface topology: ";
    wifiscan::ExtraNetworkInfo info;
    if (Error err = wifiscan::DecodeExtraNetworkInfo(r.body(), info)) {
      requestErrors->Error("Error while decoding body: " + err.Message());
      return ErrorResponse(400, std::string(kFailed) + " " + err.Message() + "\n");
    }
    wifiscan::AdvancedNetwork connected;
    // The result arrives in connected, which is read only when no error comes back.
    if (Error err = wifiscan::ConnectedInterfaceTopology(info, *networkData, connected, *system)) {
      logger::Error(err.Message());
      return ErrorResponse(400, std::string(kFailed) + " " + err.Message() + "\n");
    }
    return JsonResponse(200, connected);
  };
  // The method and path texts must equal the table's entries exactly. All calls in the braces run
  // before Join does, so one failed registration does not keep the later ones from being tried.
  return Join({
      router.Handle("POST", "/networking/connectedInterface/topology", topology),
      router.Handle("GET", "/networking/interfaces", getInterfaces),
      router.Handle("GET", "/networking/connectedInterface", getConnectedInterface),
      router.Handle("GET", "/networking/connectedInterface/dns_latency", dnsLatency),
      router.Handle("GET", "/networking/topology/{ip}", topologyIp),
      router.Handle("GET", "/networking/hostname", hostname),
  });
}

}  // namespace tv::api
