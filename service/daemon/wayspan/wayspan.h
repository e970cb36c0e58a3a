// Wayspan: the VPN session manager. One object for the service's life, made at start over the
// stored configuration, the secrets holder and the paths of WireGuard's programs.
//
// This header holds the manager's fields, the consoles and their stored connections
// (connections.cpp), and the WireGuard tunnel pieces: the key pair and the configuration file
// (wireguard_config.cpp), the tunnel service's install, removal and state
// (wireguard_windows.cpp) and the sweep of what earlier runs left (sweep.cpp).
//
// Locking: `ConnectionsMu` (the configuration's) guards the connection map and every connection
// record; it is taken before the configuration's file lock and never held across a wait. The
// tunnel fields (WgConfigPath, WgConfigName, WgConfigFile) are read and written under `wgMu_`.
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
#include "daemon/util/windows_service_state.h"
#include "kit/clock.h"
#include "kit/context.h"
#include "kit/error.h"
#include "kit/json.h"
#include "kit/waitgroup.h"
#include "peer-link/stun/addr.h"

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

  // --- the configuration file and the tunnel (wireguard_config.cpp)
  Error CreateWgConfigFile(const std::string& text);
  // Writes the file for a tunnel from `local` (its port is the listen port) to `remote` (the
  // endpoint) and installs the tunnel service; a failed install removes the file again.
  Error createWireguard(const peerlink::stun::UDPAddr& local, const peerlink::stun::UDPAddr& remote,
                        const std::string& interfaceName, const std::string& serverKey,
                        const std::string& privateKey, const std::vector<std::string>& addresses,
                        const std::vector<std::string>& dns, const std::string& allowedIps);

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

  mutable std::mutex wgMu_;
  std::string wgConfigPath_;
  std::string wgConfigName_;
  std::string wgConfigFile_;
};

}  // namespace tv::wayspan
