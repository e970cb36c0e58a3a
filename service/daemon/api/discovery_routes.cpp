/*
 * Runs the scan loop behind the /discovery routes. A start cancels the current context and puts a
 * new discoveryLoop on tasks_; each run gives every interface a task that does loadFromNetwork and
 * then up to two runDiscovery passes, and the next run waits for all of them. In a pass a second
 * thread fills a bounded queue while the task drains it into sources_.send. discoveryMutex_ guards
 * running_, ctx_ and cancel_, while each loop works on its own copy of the context.
 */
#include "daemon/api/discovery_routes.h"

#include <array>
#include <thread>

#include "daemon/api/websocket.h"
#include "daemon/interfaces/interfaces.h"
#include "daemon/logger/log.h"
#include "tivoran-discovery/discovery/discovery.h"
#include "tivoran-discovery/discovery/zemradb/zemradb.h"

namespace tv::api {
namespace {

// The first scan of every interface, and the second one for networks of /22 and smaller.
constexpr int kFirstWorkers = 48;
constexpr auto kFirstTimeout = std::chrono::milliseconds(500);
constexpr int kSecondWorkers = 16;
constexpr auto kSecondTimeout = std::chrono::milliseconds(750);
// Compared with a strict "greater than": /22 gets the second scan (22 > 21), /21 does not.
constexpr int64_t kSecondScanAbove = 21;
constexpr auto kPassGap = std::chrono::milliseconds(200);
constexpr auto kNoInterfacesWait = std::chrono::seconds(1);
// The queues between a pass and its frames: a slow frame writer slows the scan down.
constexpr size_t kFoundQueue = 10;

// A parsed network: its address bytes (IPv4 as 4, IPv6 as 16) and prefix length.
struct Network {
  std::vector<uint8_t> bytes;
  int64_t prefix = 0;

  bool Contains(const boost::asio::ip::address& ip) const {
    std::vector<uint8_t> a;
    if (ip.is_v4() || (ip.is_v6() && ip.to_v6().is_v4_mapped())) {
      auto v4 = ip.is_v4()
                    ? ip.to_v4()
                    : boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
      auto b = v4.to_bytes();
      a.assign(b.begin(), b.end());
    } else {
      auto b = ip.to_v6().to_bytes();
      a.assign(b.begin(), b.end());
    }
    // Addresses of different families never match, and equal sizes keep the indexing below in
    // range.
    if (a.size() != bytes.size()) return false;
    for (int64_t bit = 0; bit < prefix; ++bit) {
      uint8_t m = uint8_t(0x80u >> (bit % 8));
      if ((a[size_t(bit / 8)] & m) != (bytes[size_t(bit / 8)] & m)) return false;
    }
    return true;
  }
};

// Uses the overload with an error code, so text that is no address, the empty string included,
// gives nullopt instead of an exception.
std::optional<boost::asio::ip::address> ParseAddress(const std::string& text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

// "<address>/<prefix>" as a network, as CIDR notation reads it.
std::optional<Network> ParseNetwork(const std::string& address, int64_t prefix) {
  auto a = ParseAddress(address);
  if (!a) return std::nullopt;
  Network n;
  if (a->is_v4()) {
    auto b = a->to_v4().to_bytes();
    n.bytes.assign(b.begin(), b.end());
  } else {
    auto b = a->to_v6().to_bytes();
    n.bytes.assign(b.begin(), b.end());
  }
  // At most 32 for IPv4 and 128 for IPv6. Contains relies on this bound, as it indexes `bytes` by
  // bit / 8.
  if (prefix < 0 || prefix > int64_t(n.bytes.size() * 8)) return std::nullopt;
  n.prefix = prefix;
  return n;
}

Response Ok() {
  // No content type of its own: the frame adds the plain-text one.
  return Response{200, R"({"result": "ok"})", {}};
}

}  // namespace

// sources_ is declared before ctx_, so it is already in place when its clock is read here.
Discovery::Discovery(DiscoverySources sources)
    : sources_(std::move(sources)), ctx_(Context::Background(*sources_.clock)) {}

// The tasks use `this` and sources_, so they must end before the members go. cancel_ is empty
// until the first start, hence the check.
Discovery::~Discovery() {
  {
    std::lock_guard l(discoveryMutex_);
    if (cancel_) cancel_();
  }
  tasks_.Wait();
}

void Discovery::startDiscovery() {
  std::lock_guard l(discoveryMutex_);
  if (running_) {
    logger::Info("DISCOVERY API: Discovery already running, canceling old instance");
    // running_ and cancel_ are set under the same lock, so cancel_ is callable here. After a stop
    // running_ is still true, and this cancels an already cancelled context.
    cancel_();
  } else {
    logger::Info("DISCOVERY API: Discovery is not running yet");
    running_ = true;
    if (sources_.warmUp) tasks_.Go(sources_.warmUp);
  }
  auto [ctx, cancel] = WithCancel(Context::Background(*sources_.clock));
  ctx_ = ctx;
  cancel_ = cancel;
  // The loop keeps its own copy of the context, because the next start overwrites ctx_. The old
  // loop may still be finishing its run while this one begins.
  tasks_.Go([this, ctx = ctx] { discoveryLoop(ctx); });
}

void Discovery::stopDiscovery() {
  std::lock_guard l(discoveryMutex_);
  if (running_) {
    logger::Info("DISCOVERY API: Stop: Discovery is running - stopping it");
    cancel_();
  } else {
    logger::Info("DISCOVERY API: Stop: Discovery is not running - no need to stop it");
  }
}

bool Discovery::WaitIdle(Duration limit) {
  return tasks_.WaitFor(limit);
}

void Discovery::discoveryLoop(const Context& ctx) {
  while (!ctx.Err()) {
    logger::Info("DISCOVERY API: Discovery run starting");
    std::vector<util::Interface> list = sources_.interfaces();
    if (list.empty()) {
      logger::Info("DISCOVERY API: No interfaces found. Waiting 1 second before checking again.");
      if (Sleep(ctx, kNoInterfacesWait)) break;  // stopped
      continue;
    }
    {
      // Waiting here keeps `ctx` and `this` valid for the tasks, which hold them by reference and
      // pointer; `ifc` is copied. The slowest interface decides when the next run starts.
      WaitGroup run;
      for (const util::Interface& ifc : list)
        run.Go([this, &ctx, ifc] { discoverInterface(ctx, ifc); });
      run.Wait();
    }
    logger::Info(ctx.Err() ? "DISCOVERY API: Discovery run canceled"
                           : "DISCOVERY API: Discovery run finished");
  }
  logger::Info("DISCOVERY API: Stopping discovery loop");
}

void Discovery::discoverInterface(const Context& ctx, const util::Interface& ifc) {
  loadFromNetwork(ctx, ifc.Id, ifc.Net, ifc.Netmask);
  // The waits between passes end with the loop, so a stop never waits them out, and a stopped
  // loop starts no further pass.
  if (Sleep(ctx, kPassGap)) return;
  runDiscovery(ctx, ifc.Id, ifc.Net, ifc.Netmask, kFirstWorkers, kFirstTimeout);
  if (ifc.Netmask > kSecondScanAbove) {
    if (Sleep(ctx, kPassGap)) return;
    runDiscovery(ctx, ifc.Id, ifc.Net, ifc.Netmask, kSecondWorkers, kSecondTimeout);
  }
}

void Discovery::runDiscovery(const Context& ctx, const std::string& ifc, const std::string& network,
                             int64_t prefix, int workers, Duration timeout) {
  // Prefixes 8 and 32 are still scanned, 7 and 33 are not. The check also keeps the cast to int
  // below in range.
  if (network.empty() || prefix < 8 || prefix > 32) {
    logger::Infof("DISCOVERY API: Not starting discovery on invalid range: %s/%d for ifc %s",
                  network, prefix, ifc);
    return;
  }
  logger::Infof(
      "DISCOVERY API: Starting discovery for interface %s, range: %s/%d, %d workers with %dms "
      "timeout",
      ifc, network, prefix, workers,
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  Chan<DiscoveredDevice> found(kFoundQueue);
  // `discover` has to close the queue, since the loop below ends only then. The thread is joined
  // before the queue and the arguments it refers to go out of scope.
  std::thread scan([&] { sources_.discover(ctx, network, int(prefix), workers, timeout, found); });
  // Everything found is sent, also what comes after a stop.
  while (auto d = found.Recv()) sources_.send(*d, ifc);
  scan.join();
}

void Discovery::loadFromNetwork(const Context& ctx, const std::string& ifc,
                                const std::string& network, int64_t prefix) {
  logger::Infof("DISCOVERY API: Starting device load from Varno gateway on network: %s/%d", network,
                prefix);
  Chan<DiscoveredDevice> found(kFoundQueue);
  // An address that does not parse is passed on as nullopt; the query still runs.
  std::optional<boost::asio::ip::address> address = ParseAddress(network);
  std::thread query([&] { sources_.discoverVarno(ctx, address, found); });
  std::optional<Network> net = ParseNetwork(network, prefix);
  while (auto d = found.Recv()) {
    // The console may list devices of other networks; this interface sends only its own.
    auto ip = ParseAddress(d->net.ip);
    // Devices without a readable address are dropped, and so are all of them when the network is
    // invalid. The queue is drained in every case, so the query thread can finish.
    if (net && ip && net->Contains(*ip)) sources_.send(*d, ifc);
  }
  query.join();
}

DiscoverySources RealDiscoverySources(std::shared_ptr<WebSocketHub> hub) {
  DiscoverySources s;
  s.interfaces = [] { return interfaces::GetInterfaceList(); };
  s.discover = [](const Context& ctx, const std::string& network, int prefix, int workers,
                  Duration timeout, const Chan<DiscoveredDevice>& found) {
    discovery::Discover(ctx, network, prefix, workers, timeout, found);
  };
  s.discoverVarno = [](const Context& ctx, const std::optional<boost::asio::ip::address>& network,
                       const Chan<DiscoveredDevice>& found) {
    discovery::DiscoverVarno(ctx, network, found);
  };
  // Holds a share of the hub, which therefore lives at least as long as these sources.
  s.send = [hub](const DiscoveredDevice& d, const std::string& ifc) {
    hub->SendDiscoveredDevice(d, ifc);
  };
  s.warmUp = [] { discovery::zemradb::RefreshCache(); };
  return s;
}

Error discoveryRouter(Router& router, std::shared_ptr<Discovery> discovery) {
  auto start = [discovery](const Request&) {
    discovery->startDiscovery();
    return Ok();
  };
  auto stop = [discovery](const Request&) {
    discovery->stopDiscovery();
    return Ok();
  };
  // All three registrations are tried, even after one fails, and their errors are joined. The
  // handlers share ownership of `discovery`.
  return Join({router.Handle("POST", "/discovery/start", start),
               router.Handle("POST", "/discovery/stop", stop),
               router.Handle("", "/discovery/", start)});
}

}  // namespace tv::api
