// The /networking, /wifi and /ping route groups: the interface list and the connected Wi-Fi
// interface (kept in the interface store as they are handed out), the DNS resolution time, the
// console's view of an address, the host name; the connectivity probes and the ping loop's targets.
//
//   tv::api::networkingRouter(api.router(), interfaceStore, networkData);
//   tv::api::wifiRouter(api.router(), networkData);
//   tv::api::pingRouter(api.router());
#pragma once

#include <memory>

#include "daemon/api/router.h"
#include "daemon/util/api_network_data.h"
#include "daemon/util/interface_data.h"
#include "daemon/windowsScan/analysis.h"

namespace tv::api {

// GET /networking/interfaces, /networking/connectedInterface, .../dns_latency,
// /networking/topology/{ip}, /networking/hostname; POST /networking/connectedInterface/topology.
// The Wi-Fi scan asks `scanSystem` (the machine's own sources when null; tests give others,
// which must outlive the router).
Error networkingRouter(Router& router, std::shared_ptr<util::InterfaceData> store,
                       std::shared_ptr<util::ApiNetworkData> networkData,
                       const windowsscan::ScanSystem* scanSystem = nullptr);
// POST /wifi/scan: the analysis of the scan rows the pages post.
Error wifiRouter(Router& router, std::shared_ptr<util::ApiNetworkData> networkData,
                 const windowsscan::ScanSystem* scanSystem = nullptr);
// POST /ping/set, GET /ping/dns_ping, GET /ping/combined.
Error pingRouter(Router& router);

}  // namespace tv::api
