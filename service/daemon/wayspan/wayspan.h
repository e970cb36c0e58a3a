// Wayspan: the VPN session manager. One object for the service's life, made at start over the
// stored configuration, the secrets holder and the paths of WireGuard's programs.
//
// This header holds the manager's fields, the consoles and their stored connections
// (connections.cpp), the session (session.cpp: on, off, stop), its liveness echo, statistics and
// app-running monitor (liveness.cpp), and the WireGuard tunnel pieces: the key pair and the
// configuration file (wireguard_config.cpp), the tunnel service's install, removal and state
// (wireguard_windows.cpp) and the sweep of what earlier runs left (sweep.cpp).
//
//   auto stats = Chan<util::ConnectionStatistics>(10);   // the API's, per session
//   config::ConnectionStatus status;
//   if (Error e = manager.On({secret}, &status, stats)) ...
//   manager.StopWayspan();                               // then the API closes `stats`
//
// Locking: `ConnectionsMu` (the configuration's) guards the connection map and every connection
// record; it is taken before the configuration's file lock and never held across a wait. The
// tunnel fields (WgConfigPath, WgConfigName, WgConfigFile) are read and written under `wgMu_`.
// Session tasks refer to their connection by its key: a record removed meanwhile is simply no
// longer found, and the liveness loop then ends the session.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/config/config.h"
#include "daemon/secrets/secrets.h"
#include "daemon/util/connection_statistics.h"
#include "daemon/util/windows_service_state.h"
#include "kit/chan.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/error.h"
#include "kit/json.h"
#include "kit/waitgroup.h"
#include "peer-link/stun/addr.h"
#include "peer-link/wayspan/peer.h"

namespace tv::wayspan {

// The whole IPv4 and IPv6 address space, each in two halves.
inline constexpr const char* wireguardAllowedIPs = "0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1";

// WireGuard's names for the tunnel services.
inline constexpr const char* kTunnelServicePrefix = "WireGuardTunnel$";

// Request bodies of the VPN routes (JSON keys equal to the field names).
struct WayspanOnRequest {
  std::string InvitationSecret;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("InvitationSecret", &WayspanOnRequest::InvitationSecret));
  }
};
struct WayspanAddRequest {
  std::string InvitationSecret;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("InvitationSecret", &WayspanAddRequest::InvitationSecret));
  }
};
struct WayspanDeleteRequest {
  std::vector<std::string> InvitationSecrets;
  static constexpr auto JsonFields() {
    return std::make_tuple(
        json::Field("InvitationSecrets", &WayspanDeleteRequest::InvitationSecrets));
  }
};
struct WayspanConnectionsRequest {
  std::vector<std::string> InvitationSecrets;
  bool Local = false;
  static constexpr auto JsonFields() {
    return std::make_tuple(
        json::Field("InvitationSecrets", &WayspanConnectionsRequest::InvitationSecrets),
        json::Field("Local", &WayspanConnectionsRequest::Local));
  }
};

// The statistics queue of a session: made by the API with room for 10 records, only ever
// offered to (a record that finds it full is dropped). Nil: no queue.
using StatsQueue = Chan<util::ConnectionStatistics>;

// A time limit in milliseconds from the environment (GetEnvInt, on every call), times `times`;
// unset or negative reads as 0.
Duration EnvMs(const char* name, int64_t times = 1);

// The console list's refresh asks the cloud about this many consoles at once.
inline constexpr size_t kRefreshGroupSize = 30;

// The key pair of a tunnel, standard Base64.
struct WgKeys {
  std::string publicKey;
  std::string privateKey;
};

// The console's values after the checks: the normalised server key, the interface addresses
// (the client address, then the tunnel address with its prefix length) and the DNS entries.
struct WgValues {
  std::string serverKey;
  std::vector<std::string> addresses;
  std::vector<std::string> dns;
};

// A new key pair.
Result<WgKeys> newWgKeys();
Result<WgValues> validateWgValues(const std::string& clientIp, const std::string& tunnelAddr,
                                  int64_t tunnelMask, const std::vector<std::string>& dns,
                                  const std::string& serverKey);
// Refuses tunnel addresses that would take over the machine's own: a client or tunnel address
// that is link-local, multicast or unspecified, or a client address or tunnel network that
// overlaps one of `local` ("address/length" of the interfaces, loopback's among them, and bare
// gateway addresses).
Error checkTunnelAddresses(const std::string& clientIp, const std::string& tunnelAddr,
                           int64_t tunnelMask, const std::vector<std::string>& local);
bool isValidHostname(std::string_view name);
bool isValidHostnameLabel(std::string_view label);
// The configuration text. Every value goes on a line of its own: a value holding a line break
// or another control character is refused.
Result<std::string> createWireguardConfig(const std::string& serverKey,
                                          const std::string& privateKey, int localPort,
                                          const std::string& endpoint,
                                          const std::string& allowedIps,
                                          const std::vector<std::string>& addresses,
                                          const std::vector<std::string>& dns);
// (file name, tunnel name) of a new tunnel.
Result<std::pair<std::string, std::string>> createWgRandomName();

// Whether the name has the form of this service's tunnel names.
bool isSweepableWgName(std::string_view name);
// Whether an error of removing a file says another process holds it.
bool isFileLockError(const Error& err);

// The file operations of the configuration file's removal. Windows refuses to open or delete a
// file that another process holds; tests play such a file through these.
struct FileOps {
  // Opens the existing file for writing (never creating it) and closes it again.
  std::function<Error(const std::string&)> openForWriting;
  std::function<Error(const std::string&)> remove;
};
FileOps SystemFileOps();

// How the connect step makes its peer: the slave side of a set-up with `stun` (no TURN server,
// no proxy port, the machine's own addresses). Tests put one on loopback in its place.
using PeerFactory = std::function<peerlink::wayspan::Peer(
    const std::string& name, const peerlink::wayspan::StunServer& stun,
    const peerlink::wayspan::SessionSecret& secret)>;
PeerFactory SlavePeerFactory();

// The machine's own addresses and networks ("address/length" of every interface that is up,
// and loopback's) and its gateways (bare addresses), which a tunnel must leave alone.
using LocalNetworks = std::function<std::vector<std::string>()>;
LocalNetworks SystemLocalNetworks();

class Wayspan {
 public:
  // `ctx` and `cancel`: the session context (cancellable, no deadline); its clock times every
  // wait of the manager.
  Wayspan(std::shared_ptr<config::Config> envConf, std::shared_ptr<secrets::Secrets> secrets,
          std::string wireguardCommand, std::string wireguardConfigurationCommand,
          std::string wgConfigPath, Context ctx, CancelFunc cancel);
  Wayspan(const Wayspan&) = delete;
  Wayspan& operator=(const Wayspan&) = delete;
  // Waits for the tasks of Status, Delete and Connections that outlived their callers.
  ~Wayspan();

  const std::shared_ptr<config::Config> EnvConf;
  const std::shared_ptr<std::shared_mutex> ConnectionsMu;
  const std::shared_ptr<secrets::Secrets> Secrets;
  const std::string WireguardCommand;
  const std::string WireguardConfigurationCommand;
  // Set before the manager is used.
  FileOps fileOps = SystemFileOps();
  PeerFactory newPeer = SlavePeerFactory();
  LocalNetworks localNetworks = SystemLocalNetworks();
  // The gateway of the default route out of the interface with this IPv4 address; empty when
  // it has none (route print).
  std::function<std::string(const std::string& localIpv4)> gatewayOf;
  // The desktop-application check of the app-running monitor, and its time that keeps counting
  // while the machine sleeps (the boot-time clock; the session clock when that is a fake one).
  std::function<bool()> appRunning;
  std::function<Duration()> sleepClock;

  // The session context as it is now.
  Context Ctx() const;
  WaitGroup& waitGroup() { return waitGroup_; }

  // The tunnel fields: the current configuration file (at start "utun.conf" in the base
  // folder, whose folder holds every tunnel file), the current tunnel name (empty until the
  // first tunnel, kept after its removal) and the text of the tunnel installed last.
  std::string WgConfigPath() const;
  std::string WgConfigName() const;
  std::string WgConfigFile() const;

  // --- consoles and connections (connections.cpp)
  // The status of the active connection, within SERVICE_WAYSPAN_STATUS_TIMEOUT ms.
  Error Status(config::ConnectionStatus* status);
  // Adds the console of an invitation: access and metadata from the cloud, then stored.
  Error Add(const WayspanAddRequest& request, config::Connection* connection);
  // Removes consoles, each within SERVICE_WAYSPAN_DELETE_TIMEOUT ms.
  Error Delete(const WayspanDeleteRequest& request);
  // The stored consoles, with the account's merged in and the invitation consoles' metadata
  // refreshed unless `Local`; connected ones first, newer first.
  Error Connections(const WayspanConnectionsRequest& request,
                    std::vector<config::Console>* consoles);
  // Fills `status` from the active connection; leaves it as it is when none is active.
  void FillConnectionStatus(config::ConnectionStatus* status);

  // Makes the connection under `secret` the one active connection; a copy of it, or nothing
  // when there is none.
  std::optional<config::Connection> activateConnection(const std::string& secret);
  // Sets the state and, when it changes, the change time. The caller holds ConnectionsMu for
  // writing.
  void setConnectionState(std::string_view state, config::Connection& connection);
  // The key and a copy of the first active connection.
  std::optional<std::pair<std::string, config::Connection>> getActiveConnection();
  Error deleteConnection(const std::string& secret);
  // Refreshes the console of the connection under `key` from the cloud's metadata.
  void refreshConsoleMetadata(const std::string& key, const Context& ctx);

  // --- the session (session.cpp)
  // Starts a session to the console of `request` and waits until it is up, failed, cancelled or
  // past SERVICE_WAYSPAN_ON_TIMEOUT ms; fills `status`. `statistics` (may be nil) receives the
  // session's byte counts and, when it fails, {rx -1, tx -1}.
  Error On(const WayspanOnRequest& request, config::ConnectionStatus* status,
           StatsQueue statistics);
  // Removes the tunnel and leaves every connection void; the removal's error, if any.
  Error Off(config::ConnectionStatus* status);
  // Ends the session and everything it started, removes the tunnel and makes a fresh session
  // context. Calls never overlap; returns when all of it has ended.
  void StopWayspan();
  // A fresh session context.
  void Restart();
  // The connect step: peer link as the slave side, CONNECT through the cloud, the tunnel over
  // the elected path. Bounded by `ctx` (the session's).
  Error handleConnect(const Context& ctx, const std::string& key,
                      const peerlink::wayspan::IceConfig& ice);

  // --- liveness, statistics and the app-running monitor (liveness.cpp)
  // The echo task of a session: 2 s after the tunnel came up, the liveness loop; when it fails
  // {rx -1, tx -1} goes to the queue; either way the connection is left void.
  void echoTask(Context ctx, std::string key, StatsQueue statistics);
  // The liveness loop: ends only with an error (the context's when it ends).
  Error runUdpEchoPinger(const Context& ctx, const std::string& key, const StatsQueue& statistics);
  // One reading of the tunnel's byte counters into the connection under `key` and the queue.
  Error saveStatistics(const Context& ctx, const std::string& key, const StatsQueue& statistics);
  void wgShow();
  void startAppRunningMonitor();
  void stopAppRunningMonitor();

  // --- the configuration file and the tunnel (wireguard_config.cpp)
  Error CreateWgConfigFile(const std::string& text);
  // Writes the file for a tunnel from `local` (its port is the listen port) to `remote` (the
  // endpoint) and installs the tunnel service; a failed install removes the file again.
  Error createWireguard(const peerlink::stun::UDPAddr& local, const peerlink::stun::UDPAddr& remote,
                        const std::string& interfaceName, const std::string& serverKey,
                        const std::string& privateKey, const std::vector<std::string>& addresses,
                        const std::vector<std::string>& dns, const std::string& allowedIps);

  // Pins the tunnel's traffic to the console onto the elected path: a host route to `remote`
  // through the gateway of `local`'s interface, so that it leaves from `local` and the address
  // translation the path opened is the one used. Nothing for a path on the local network or
  // through the relay; a route that cannot be added is only logged.
  void pinPathRoute(const peerlink::stun::UDPAddr& local, const peerlink::stun::UDPAddr& remote);
  // Removes the pinned route, if any.
  void unpinPathRoute();

  // --- the tunnel service (wireguard_windows.cpp)
  Error runWireguard(bool enable);
  Error installWireguardService();
  Error uninstallWireguardServiceWithVerification();
  Error performUninstall();
  bool waitForServiceRemoval(const std::string& name, Duration limit);
  Result<util::WindowsServiceState> checkWindowsServiceState(const std::string& name);
  bool isWindowsServiceActive();
  void waitForInterfaceCleanup();
  void SafeRemoveConfigurationFile(Duration limit, int maxAttempts);
  // Whether the existing file at `path` cannot be opened for writing because it is held.
  bool isFileLockedWindows(const std::string& path);

  // --- the sweep at start (sweep.cpp)
  void SweepOrphanedTunnels();
  std::vector<std::string> listWgTunnelServices();
  void sweepOrphanedTunnels();
  void sweepLeftoverConfigs();
  Error uninstallOrphanedService(const std::string& name);
  bool isCurrentTunnel(const std::string& name) const;

 private:
  Clock& clock() const { return clock_; }
  // Sets the state of the connection under `key`, when it is still stored.
  void setStateOf(const std::string& key, std::string_view state);
  // Offers `record` to the queue without waiting, unless the queue is nil or `ctx` has ended.
  static void offer(const Context& ctx, const StatsQueue& queue,
                    const util::ConnectionStatistics& record);
  void connectTask(Context ctx, std::string key, Chan<Error> result, StatsQueue statistics);
  void delayedRemovalTask(Context ctx);
  void monitorTask(Context ctx, Duration interval, Duration threshold);

  // Pauses on the manager's clock; the removal waits are bounded by themselves and are not
  // cut short by the session's end, which is when they run.
  void pause(Duration d) const;
  // One run of the removal command for `name`: (error, output).
  std::pair<Error, std::string> uninstallCommand(const std::string& name);

  int64_t nowMs() const;

  Clock& clock_;
  // Tasks of the operations above that may outlive their callers.
  WaitGroup tasks_;
  mutable std::mutex ctxMu_;
  Context ctx_;
  CancelFunc ctxCancel_;
  WaitGroup waitGroup_;
  // StopWayspan calls one at a time.
  std::mutex stopMu_;

  std::mutex appRunningMonitorMu_;
  CancelFunc appRunningMonitorCancel_;
  Context appRunningMonitorCtx_ = Context::Background();
  // The monitor task is not a session task: the destructor alone waits for it.
  WaitGroup monitorTasks_;

  mutable std::mutex wgMu_;
  std::string wgConfigPath_;
  std::string wgConfigName_;
  std::string wgConfigFile_;
  // The pinned host route: the console's address and the gateway; empty when none.
  std::string pinnedDest_, pinnedGateway_;
};

}  // namespace tv::wayspan
