/*
 * Registers POST /wifi/scan, whose handler decodes the posted rows, scans with them and the cached
 * console data, and answers the networks with the channel ratings as JSON. A body that does not
 * decode and a scan that fails both give a 400.
 */
#include "daemon/api/networking_routes.h"
#include "daemon/api/request_error_log.h"
#include "daemon/logger/log.h"
#include "daemon/wifi-scan/request.h"
#include "daemon/wifi-scan/scan.h"

namespace tv::api {

Error wifiRouter(Router& router, std::shared_ptr<util::ApiNetworkData> networkData,
                 const windowsscan::ScanSystem* scanSystem) {
  if (!networkData) return NewError("wifi routes: no console-data cache");
  // The handler keeps this raw pointer, so a `scanSystem` passed in must outlive the router.
  const windowsscan::ScanSystem* system = scanSystem ? scanSystem : &wifiscan::DefaultSystem();
  auto requestErrors = std::make_shared<RequestErrorLog>();
  auto scan = [networkData, requestErrors, system](const Request& r) {
    // The prefix ends in a space and a second one is added below, so answers carry two spaces
    // after the colon; the tests compare that text exactly.
    static constexpr const char* kFailed = "Cant Scan WiFi: ";
    logger::Info("Start Wifi Scan");
    wifiscan::ExtraNetworkInfo info;
    if (Error err = wifiscan::DecodeExtraNetworkInfo(r.body(), info)) {
      requestErrors->Error("Error while decoding body: " + err.Message());
      return ErrorResponse(400, std::string(kFailed) + " " + err.Message() + "\n");
    }
    auto result = wifiscan::Scan(info, *networkData, *system);
    logger::Infof("Scanned %d", result.networks.size());
    if (result.error) {
      logger::Error(result.error.Message());
      return ErrorResponse(400, std::string(kFailed) + " " + result.error.Message() + "\n");
    }
    return JsonResponse(
        200, wifiscan::WifiScanData{std::move(result.networks), std::move(result.channelHealth)});
  };
  return router.Handle("POST", "/wifi/scan", scan);
}

}  // namespace tv::api
