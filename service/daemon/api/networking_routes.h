// The /networking and /ping route groups: the interface list and the connected Wi-Fi interface
// (kept in the interface store as they are handed out), the DNS resolution time, the console's
// view of an address, the host name; the connectivity probes and the ping loop's targets.
//
//   tv::api::networkingRouter(api.router(), interfaceStore, networkData);
//   tv::api::pingRouter(api.router());
#pragma once

#include <memory>

#include "daemon/api/router.h"
#include "daemon/util/api_network_data.h"
#include "daemon/util/interface_data.h"

namespace tv::api {

// GET /networking/interfaces, /networking/connectedInterface, .../dns_latency,
// /networking/topology/{ip}, /networking/hostname; POST /networking/connectedInterface/topology.
Error networkingRouter(Router& router, std::shared_ptr<util::InterfaceData> store,
                       std::shared_ptr<util::ApiNetworkData> networkData);
// POST /ping/set, GET /ping/dns_ping, GET /ping/combined.
Error pingRouter(Router& router);

}  // namespace tv::api
