// The /wayspan route group: adding, removing and listing VPN consoles, switching the VPN on and
// off with its error ids, the status, and the API side of an open session: its statistics
// channel and the relay that turns each record into a "connection_statistics" frame and stops
// the VPN when the desktop application is gone or the session failed.
//
//   auto sessions = std::make_shared<tv::api::WayspanSessions>(
//       tv::api::ServiceVpnManager(manager), tv::api::WebSocketStatisticsSender(api.hub()));
//   tv::api::wayspanRouter(api.router(), sessions);
//
// Locks: `wayspanStopMu_` is held for the whole of a stop, so stops never overlap;
// `wayspanSessionMu_` guards only the active session and is never held while the stop lock is
// taken. A session's channel is closed only after the manager has stopped, so nothing sends on
// a closed channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/api/router.h"
#include "daemon/api/websocket.h"
#include "daemon/config/config.h"
#include "daemon/util/connection_statistics.h"
#include "daemon/wayspan/wayspan.h"
#include "kit/waitgroup.h"

namespace tv::api {

// What the routes ask of the VPN session manager.
class VpnManager {
 public:
  virtual ~VpnManager() = default;
  // "secretMissingPassword" while the stored secrets wait for the user's password.
  virtual Error CheckEncryption() = 0;
  virtual Error Add(const wayspan::WayspanAddRequest& request, config::Connection* out) = 0;
  virtual Error Delete(const wayspan::WayspanDeleteRequest& request) = 0;
  virtual Error Connections(const wayspan::WayspanConnectionsRequest& request,
                            std::vector<config::Console>* out) = 0;
  virtual Error On(const wayspan::WayspanOnRequest& request, config::ConnectionStatus* status,
                   wayspan::StatsQueue statistics) = 0;
  virtual void StopWayspan() = 0;
  virtual void FillConnectionStatus(config::ConnectionStatus* status) = 0;
  // Saves service.json holding the connections' lock for reading.
  virtual Error SaveConfig() = 0;
  virtual Error Status(config::ConnectionStatus* status) = 0;
};

// The service's manager behind that interface.
std::shared_ptr<VpnManager> ServiceVpnManager(std::shared_ptr<wayspan::Wayspan> manager);

// Sends one "connection_statistics" frame.
using StatisticsSender = std::function<void(const util::ConnectionStatistics&)>;
// To the current client of `hub`.
StatisticsSender WebSocketStatisticsSender(std::shared_ptr<WebSocketHub> hub);

// The VPN as the API sees it: the routes' handlers and the session started last.
class WayspanSessions : public std::enable_shared_from_this<WayspanSessions> {
 public:
  WayspanSessions(std::shared_ptr<VpnManager> manager, StatisticsSender send,
                  std::function<bool()> appRunning = nullptr);
  ~WayspanSessions();

  Response add(const Request& r);
  Response remove(const Request& r);
  Response connections(const Request& r);
  Response on(const Request& r);
  Response off(const Request& r);
  Response connectionStatus(const Request& r);

  // The one way the API stops the VPN: the manager's stop, then the active session's channel
  // is closed (which ends its relay).
  void stopWayspanAndCloseSession();

  // Waits (real time) until the relays and background stops have ended; true when they have.
  bool WaitIdle(Duration limit);

 private:
  // The API side of one session: its statistics channel, closed at most once, and its relay.
  struct wayspanStatsSession {
    wayspan::StatsQueue ch{10};
    std::once_flag closeOnce;
    WaitGroup relay;
    std::atomic<std::thread::id> relayThread{};
    void Close() {
      std::call_once(closeOnce, [this] { ch.Close(); });
    }
  };
  void startWayspanStatsMonitor(std::shared_ptr<wayspanStatsSession> session);
  // stopWayspanAndCloseSession; with `only`, nothing unless that session is still the active
  // one.
  void stopSession(const wayspanStatsSession* only);

  std::shared_ptr<VpnManager> manager_;
  StatisticsSender send_;
  std::function<bool()> appRunning_;

  std::mutex wayspanStopMu_;
  std::mutex wayspanSessionMu_;
  std::shared_ptr<wayspanStatsSession> activeWayspanSession_;
  WaitGroup tasks_;
};

// The error id of /wayspan/on for an error of On.
std::string OnErrorId(const Error& err);

// POST /wayspan/consoles/add, /consoles/remove, /connections, /on, /off; every method on
// /wayspan/connection/status.
Error wayspanRouter(Router& router, std::shared_ptr<WayspanSessions> sessions);

}  // namespace tv::api
