// The tunnel service of WireGuard for Windows: install, removal with verification, state,
// the wait for the interface and the removal of the configuration file. Every wait is bounded
// by attempts and time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/logger/log.h"
#include "daemon/wayspan/netaddr.h"
#include "daemon/wayspan/wayspan.h"
#include "io/command.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::wayspan {
namespace {

// The outside programs have no time limit of their own; these limits only keep a hung one
// from holding the VPN for good.
constexpr Duration kWireguardLimit = std::chrono::seconds(120);
// Bounds one sc or route command. The polling limits below are checked between queries, so a slow
// query can run past them.
constexpr Duration kQueryLimit = std::chrono::seconds(30);

// With commands that answer at once, a removal takes at most 54 s: five attempts of 10 s of
// polling and four pauses of 1 s.
constexpr int kUninstallAttempts = 5;
constexpr Duration kRemovalLimit = std::chrono::seconds(10);
constexpr Duration kRemovalPoll = std::chrono::milliseconds(500);
constexpr Duration kRetryPause = std::chrono::seconds(1);
// At one query per 100 ms, 2 s leave room for about 20 looks at the service.
constexpr Duration kInterfaceLimit = std::chrono::seconds(2);
constexpr Duration kInterfacePoll = std::chrono::milliseconds(100);

// Standard output and error read together.
std::string Combined(const util::CommandResult& r) {
  return r.out + r.err;
}

std::string Lower(std::string s) {
  // Going through unsigned char matters: tolower on a negative char, such as a byte of UTF-8 text,
  // is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Adds a host route to the remote address through the gateway that serves the local one, then
// records it for unpinPathRoute. Every early return leaves the recorded pin as it was.
void Wayspan::pinPathRoute(const peerlink::stun::UDPAddr& local,
                           const peerlink::stun::UDPAddr& remote) {
  // The route command below is built for IPv4, and traffic from a loopback address passes no
  // gateway.
  if (!local.IsV4() || !remote.IsV4() || local.ip[0] == 127) return;
  const std::string from = local.IPString(), to = remote.IPString();
  // A console on a network of this machine is reached without a gateway.
  auto path = ParsePrefix(to);
  for (const auto& own : localNetworks()) {
    auto network = ParsePrefix(own);
    if (network && path && network->bits < 32 && network->Overlaps(*path)) return;
  }
  // The lookup may be unset; that is handled like a lookup that finds no gateway.
  std::string gateway = gatewayOf ? gatewayOf(from) : "";
  if (gateway.empty()) {
    logger::Debugf("no gateway out of %s: the tunnel's route is left as it is", from);
    return;
  }
  // The full mask limits the route to this one address, and as the longest possible prefix it wins
  // over broader routes, whatever their metric.
  util::CommandResult r = util::StartCommand(
      kQueryLimit, {"route", "ADD", to, "MASK", "255.255.255.255", gateway, "METRIC", "1"});
  if (r.error) {
    logger::Warningf("the tunnel's traffic could not be pinned to %s: %v (output: %s)", from,
                     r.error, Trim(Combined(r)));
    return;
  }
  logger::Infof("the tunnel's traffic to %s leaves from %s through %s", to, from, gateway);
  // Recorded only once the command has succeeded, so unpinPathRoute does not delete a route that
  // was never added. The lock covers just the two fields, not the command.
  std::lock_guard l(wgMu_);
  pinnedDest_ = to;
  pinnedGateway_ = gateway;
}

void Wayspan::unpinPathRoute() {
  std::string dest, gateway;
  {
    // Taking and clearing both fields in one step under the lock means that a second or concurrent
    // call finds nothing to delete. The lock is released before the command, which may take up to
    // 30 s.
    std::lock_guard l(wgMu_);
    dest = std::exchange(pinnedDest_, "");
    gateway = std::exchange(pinnedGateway_, "");
  }
  if (dest.empty()) return;
  util::CommandResult r = util::StartCommand(
      kQueryLimit, {"route", "DELETE", dest, "MASK", "255.255.255.255", gateway});
  if (r.error)
    logger::Warningf("the tunnel's route to %s was not removed: %v (output: %s)", dest, r.error,
                     Trim(Combined(r)));
}

Error Wayspan::runWireguard(bool enable) {
  return enable ? installWireguardService() : uninstallWireguardServiceWithVerification();
}

// Runs sc query and searches its text for a state name. A missing service is a normal result,
// kServiceNotFound; an error means that the query itself failed, so callers can tell the two
// apart.
Result<util::WindowsServiceState> Wayspan::checkWindowsServiceState(const std::string& name) {
  if (name.empty()) return NewError("empty service name");
  std::string service = kTunnelServicePrefix + name;
  util::CommandResult r = util::StartCommand(kQueryLimit, {"sc", "query", service});
  std::string output = Combined(r);
  if (r.error) {
    // 1060 is the Windows error code for a service that does not exist. The wording is matched
    // too, for output that lacks the number.
    if (output.find("1060") != std::string::npos ||
        output.find("does not exist") != std::string::npos)
      return util::kServiceNotFound;
    return Wrap(r.error, Sprintf("failed to query service state: %v", r.error));
  }
  logger::Debugf("Service %s query output: %s", service, output);
  // The first name in this list that occurs anywhere in the output wins, not the first one in the
  // text. A state outside the list, such as PAUSED, or an empty output ends as unknown.
  for (const auto* state : {&util::kServiceRunning, &util::kServiceStopped,
                            &util::kServiceStartPending, &util::kServiceStopPending})
    if (output.find(*state) != std::string::npos) return *state;
  return util::kServiceUnknown;
}

bool Wayspan::isWindowsServiceActive() {
  std::string name = WgConfigName();
  if (name.empty()) {
    logger::Debug("No Windows service name configured");
    return false;
  }
  auto state = checkWindowsServiceState(name);
  if (!state) {
    logger::Debugf("Windows service query failed: %v", state.error());
    return false;
  }
  logger::Infof("Checking wayspan service state: %s", *state);
  // Both pending states count as active: a service that is still stopping may still hold its
  // interface.
  return *state == util::kServiceRunning || *state == util::kServiceStartPending ||
         *state == util::kServiceStopPending;
}

// Polls until the service is no longer active. It returns nothing: after a timeout the caller goes
// on, with just a warning in the log. A failed query reads as inactive and so ends the wait as
// well.
void Wayspan::waitForInterfaceCleanup() {
  std::string name = WgConfigName();
  if (name.empty()) {
    logger::Debug("No WireGuard interface name set; skipping cleanup wait");
    return;
  }
  logger::Debugf("Waiting for interface %s to be fully released", name);
  TimePoint deadline = clock().Now() + kInterfaceLimit;
  while (clock().Now() < deadline) {
    if (!isWindowsServiceActive()) {
      logger::Debugf("Interface %s is free and ready for reuse", name);
      return;
    }
    logger::Debugf("Interface %s still active, waiting...", name);
    pause(kInterfacePoll);
  }
  logger::Warningf("Interface %s still active after %v timeout", name, kInterfaceLimit);
}

// Success takes two steps: the command must succeed, and a query must then find the service.
Error Wayspan::installWireguardService() {
  std::string path = WgConfigPath();
  logger::Debugf("Installing WireGuard service with %s %s %s", WireguardCommand,
                 "/installtunnelservice", path);
  logger::Infof("Running wg command: %s", "/installtunnelservice");
  util::CommandResult r =
      util::StartCommand(kWireguardLimit, {WireguardCommand, "/installtunnelservice", path});
  if (r.error) return Wrap(r.error, Sprintf("failed to install WireGuard service: %v", r.error));
  auto state = checkWindowsServiceState(WgConfigName());
  if (!state)
    return Wrap(state.error(), Sprintf("failed to verify service installation: %v", state.error()));
  // Any state but a missing service passes, including start pending, because the service may still
  // be coming up right after the command.
  if (*state == util::kServiceNotFound)
    return NewError("service was not created after installation command");
  logger::Infof("✓ WireGuard service installed successfully, state: %s", *state);
  return {};
}

// Takes the bare tunnel name, without the service prefix, whereas the install command takes the
// path of the file. The output is returned beside the error so that callers can put it in their
// messages.
std::pair<Error, std::string> Wayspan::uninstallCommand(const std::string& name) {
  util::CommandResult r =
      util::StartCommand(kWireguardLimit, {WireguardCommand, "/uninstalltunnelservice", name});
  return {r.error, Combined(r)};
}

Error Wayspan::performUninstall() {
  std::string name = WgConfigName();
  logger::Debugf("Uninstalling WireGuard service with %s %s %s", WireguardCommand,
                 "/uninstalltunnelservice", name);
  auto [err, output] = uninstallCommand(name);
  if (err) return Wrap(err, Sprintf("uninstall command failed: %v (output: %s)", err, output));
  logger::Debugf("Uninstall command output: %s", output);
  return {};
}

// Repeats command and check until the service is gone or the attempts run out. No configured name,
// or a service already missing, counts as success, so it can be called again after a removal.
Error Wayspan::uninstallWireguardServiceWithVerification() {
  std::string name = WgConfigName();
  if (name.empty()) {
    logger::Debug("No service name configured, skipping uninstall");
    return {};
  }
  auto state = checkWindowsServiceState(name);
  if (!state) {
    // An unreadable state does not prove that the service is gone, so the removal is still tried
    // and the state is logged as unknown.
    logger::Warningf("Failed to check initial service state: %v", state.error());
  } else if (*state == util::kServiceNotFound) {
    logger::Info("WireGuard service not found, nothing to uninstall");
    return {};
  }
  logger::Infof("Uninstalling WireGuard service (current state: %s)",
                state ? *state : util::kServiceUnknown);
  Error last;
  for (int attempt = 1; attempt <= kUninstallAttempts; ++attempt) {
    if (attempt > 1) {
      logger::Infof("Retry attempt %d/%d after %v delay", attempt, kUninstallAttempts, kRetryPause);
      pause(kRetryPause);
    }
    if (Error e = performUninstall()) {
      logger::Warningf("Uninstall command failed (attempt %d): %v", attempt, e);
      last = e;
      // If the last command fails, its own error is returned. If it succeeds but the service
      // stays, the loop ends and the verification error below is returned instead.
      if (attempt == kUninstallAttempts)
        return Wrap(e, Sprintf("failed to uninstall after %d attempts: %v", kUninstallAttempts, e));
      // A refused command skips the 10 s of polling, so five refusals cost just the four pauses, 4
      // s.
      continue;
    }
    if (waitForServiceRemoval(name, kRemovalLimit)) {
      logger::Info("✓ WireGuard service successfully uninstalled and verified");
      return {};
    }
    logger::Warningf("Service still exists after uninstall command (attempt %d)", attempt);
  }
  return Errorf("failed to verify service removal after %d attempts", kUninstallAttempts);
}

// Polls twice a second until the service is gone or the limit is reached. With 10 s and instant
// answers that makes 20 queries, at 0, 0.5 and so on up to 9.5 s.
bool Wayspan::waitForServiceRemoval(const std::string& name, Duration limit) {
  std::string service = kTunnelServicePrefix + name;
  logger::Debugf("Waiting up to %v for service %s to be removed", limit, service);
  TimePoint deadline = clock().Now() + limit;
  while (clock().Now() < deadline) {
    auto state = checkWindowsServiceState(name);
    if (!state) {
      logger::Debugf("Service query error (likely removed): %v", state.error());
      return true;
    }
    if (*state == util::kServiceNotFound) {
      logger::Debugf("✓ Service %s successfully removed", service);
      return true;
    }
    logger::Debugf("Service %s still exists in state: %s", service, *state);
    pause(kRemovalPoll);
  }
  logger::Warningf("Timeout waiting for service %s removal", service);
  return false;
}

// Judges by the message text, since the error's wording is all it looks at. No error is never a
// lock error.
bool isFileLockError(const Error& err) {
  if (!err) return false;
  std::string text = Lower(err.Message());
  for (const char* word : {"being used by another process", "sharing violation", "lock", "in use"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// The real file operations. They sit behind replaceable functions so that a sharing violation can
// be simulated where the system does not produce one.
FileOps SystemFileOps() {
  FileOps ops;
  ops.openForWriting = [](const std::string& path) -> Error {
    // Without O_CREAT or O_TRUNC the probe neither creates the file nor empties it. O_NOFOLLOW
    // makes it fail on a symbolic link instead of opening the target.
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ErrnoError("open " + path, errno);
    close(fd);
    return {};
  };
  ops.remove = [](const std::string& path) -> Error {
    if (unlink(path.c_str()) != 0) return ErrnoError("remove " + path, errno);
    return {};
  };
  return ops;
}

bool Wayspan::isFileLockedWindows(const std::string& path) {
  // An open that fails for another reason, such as missing permission, does not count as locked;
  // the caller then goes on to the removal, which reports its own error.
  if (Error e = fileOps.openForWriting(path)) return isFileLockError(e);
  return false;
}

// Tries to delete the file until it succeeds, the attempts are used up or the time is over.
// Failure is only logged, never returned.
void Wayspan::SafeRemoveConfigurationFile(Duration limit, int maxAttempts) {
  std::string path = WgConfigPath();
  if (path.empty()) {
    logger::Debug("No config path set, nothing to remove");
    return;
  }
  logger::Debugf("Safely removing configuration file: %s", path);
  struct stat st {};
  // lstat looks at the path itself, so a dangling link still counts as present. Errors other than
  // ENOENT fall through to the attempts.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    logger::Debugf("Configuration file does not exist: %s", path);
    return;
  }
  TimePoint deadline = clock().Now() + limit;
  int attempts = 0;
  // The deadline is checked before an attempt, not during a pause, so the total can exceed the
  // limit: with 2.5 s and a locked file, attempts run at 0, 1 and 2 s and the loop ends at 3 s.
  while (clock().Now() < deadline && attempts < maxAttempts) {
    if (isFileLockedWindows(path)) {
      // A locked probe uses up an attempt just as a failed removal does, so both together stay
      // within maxAttempts.
      ++attempts;
      logger::Debugf("Config file is locked (attempt %d/%d), waiting...", attempts, maxAttempts);
      pause(kRetryPause);
      continue;
    }
    ++attempts;
    Error e = fileOps.remove(path);
    if (!e) {
      logger::Info("✓ Configuration file removed successfully");
      return;
    }
    if (isFileLockError(e))
      logger::Warningf("File is locked (attempt %d/%d): %v", attempts, maxAttempts, e);
    else
      logger::Warningf("Failed to remove config file (attempt %d/%d): %v", attempts, maxAttempts,
                       e);
    // There is no pause after the last failed removal, as nothing follows it.
    if (attempts < maxAttempts) pause(kRetryPause);
  }
  logger::Errorf("Failed to remove configuration file after %d attempts within %v timeout",
                 maxAttempts, limit);
}

}  // namespace tv::wayspan
