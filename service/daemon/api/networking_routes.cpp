#include "daemon/api/networking_routes.h"

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "kit/format.h"

namespace tv::api {
namespace {

struct Hostname {
  std::string hostname;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("hostname", &Hostname::hostname));
  }
};

// Lines caused by malformed requests: at most a few per ten seconds, so that a client cannot
// flood the log; the next line that passes tells how many were left out.
class RequestErrorLog {
 public:
  void Error(const std::string& line) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard l(mu_);
    if (now - windowStart_ > std::chrono::seconds(10)) {
      windowStart_ = now;
      inWindow_ = 0;
    }
    if (++inWindow_ > 5) {
      ++suppressed_;
      return;
    }
    if (suppressed_ > 0) {
      logger::Errorf("%s (%d similar lines suppressed)", line, suppressed_);
      suppressed_ = 0;
    } else {
      logger::Error(line);
    }
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  int64_t suppressed_ = 0;
};

}  // namespace

Error networkingRouter(Router& router, std::shared_ptr<util::InterfaceData> store,
                       std::shared_ptr<util::ApiNetworkData> networkData) {
  if (!store || !networkData) return NewError("networking routes: no interface store");
  auto requestErrors = std::make_shared<RequestErrorLog>();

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
    auto address = boost::asio::ip::make_address(r.Var("ip"), ec);
    if (ec) {
      requestErrors->Error("GET /connectedInterface/topology/{ip} cant parse IP address");
      return ErrorResponse(400, "Can't parse IP address");
    }
    auto info = interfaces::GetDeviceInfoFromNetwork(address.to_string());
    if (!info) {
      logger::Errorf("GET /topology/{ip} error loading from net: %s", info.error().Message());
      return ErrorResponse(400, "Err loading from NET: " + info.error().Message());
    }
    return JsonResponse(200, *info);
  };
  auto hostname = [](const Request&) {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
      Response failed{500, std::strerror(errno), {}};
      failed.Set("Content-Type", "application/json");
      return failed;
    }
    return JsonResponse(200, Hostname{buf});
  };
  return Join({
      router.Handle("GET", "/networking/interfaces", getInterfaces),
      router.Handle("GET", "/networking/connectedInterface", getConnectedInterface),
      router.Handle("GET", "/networking/connectedInterface/dns_latency", dnsLatency),
      router.Handle("GET", "/networking/topology/{ip}", topologyIp),
      router.Handle("GET", "/networking/hostname", hostname),
  });
}

}  // namespace tv::api
