// The /discovery routes and the one discovery loop behind them: each run takes the interface
// list and starts one task per interface, which asks the gateway console for its device list,
// then scans the interface's subnet once (48 workers, 500 ms per probe) and, for networks of
// /22 and smaller, a second time (16 workers, 750 ms) for slower devices. Every device found
// goes to the pages as a "discovery" frame with the id of its interface.
//
//   auto discovery =
//   std::make_shared<tv::api::Discovery>(tv::api::RealDiscoverySources(api.hub()));
//   tv::api::discoveryRouter(api.router(), discovery);
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/api/router.h"
#include "daemon/api/websocket.h"
#include "daemon/util/interface_data.h"
#include "kit/chan.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/waitgroup.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::api {

using discovery::utils::DiscoveredDevice;

// What the loop works with; tests give fakes.
struct DiscoverySources {
  // The interface list (the store's, else a fresh one).
  std::function<std::vector<util::Interface>()> interfaces;
  // A scan of network/prefix: sends what it finds and closes the queue.
  std::function<void(const Context&, const std::string& network, int prefix, int workers,
                     Duration timeout, const Chan<DiscoveredDevice>&)>
      discover;
  // The gateway console's list for the network address: sends it and closes the queue.
  std::function<void(const Context&, const std::optional<boost::asio::ip::address>& network,
                     const Chan<DiscoveredDevice>&)>
      discoverVarno;
  // One "discovery" frame.
  std::function<void(const DiscoveredDevice&, const std::string& ifc)> send;
  // Run once, in a task of its own, when discovery is first started (the module's start).
  std::function<void()> warmUp;
  // The clock of the loop's waits.
  Clock* clock = &SystemClock();
};

// The interface inventory, the discovery module (and its fingerprint database's first
// download as the warm-up) and the frame through `hub`.
DiscoverySources RealDiscoverySources(std::shared_ptr<WebSocketHub> hub);

class Discovery {
 public:
  explicit Discovery(DiscoverySources sources);
  // Stops the loop and waits for its tasks.
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Cancels the current loop (it ends when its run ends) and starts a new one.
  void startDiscovery();
  // Cancels the current loop.
  void stopDiscovery();
  // Waits at most `limit` until every loop and task of discovery has ended; true when they have.
  bool WaitIdle(Duration limit);

 private:
  void discoveryLoop(const Context& ctx);
  void discoverInterface(const Context& ctx, const util::Interface& ifc);
  void runDiscovery(const Context& ctx, const std::string& ifc, const std::string& network,
                    int64_t prefix, int workers, Duration timeout);
  void loadFromNetwork(const Context& ctx, const std::string& ifc, const std::string& network,
                       int64_t prefix);

  DiscoverySources sources_;
  std::mutex discoveryMutex_;
  bool running_ = false;  // set by the first start, never cleared
  Context ctx_;
  CancelFunc cancel_;
  WaitGroup tasks_;  // the loops and the warm-up
};

// POST /discovery/start and any method on /discovery/ start discovery, POST /discovery/stop
// stops it; each answers 200 {"result": "ok"}.
Error discoveryRouter(Router& router, std::shared_ptr<Discovery> discovery);

}  // namespace tv::api
