/*
 * Turns a WireGuard configuration file into a service that owns one network interface.
 * InstallTunnelService checks the file, registers a service and polls it; the service's process
 * enters RunTunnelService, which starts wireguard-go, configures the interface and its routing,
 * and then sleeps on signals until it has to take everything down again. The two processes share
 * no memory: the service manager's state and the ready mark in the state folder tell the installer
 * that the tunnel is up. A second file there holds the routing table and rule priority, so that
 * UninstallTunnelService can clean up after a process that was killed.
 */
#include "platform/wireguard/tunnel_service.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "kit/files.h"
#include "kit/format.h"
#include "platform/wireguard/lab_guard.h"
#include "platform/wireguard/process.h"
#include "platform/wireguard/tunnel_config.h"

namespace tv::platform::wireguard {
namespace {

// Routing: as wg-quick does for a tunnel that takes every address, the allowed addresses go
// into a routing table of the tunnel's own, used by every packet that does not carry the
// tunnel's firewall mark; wireguard-go marks its own UDP packets, which so keep the main table.
// The main table still wins for its more specific routes (the local networks).
constexpr int kFirstTable = 51820;
// Candidate k takes table 51820 + k and the two priorities 10000 + 2k and 10001 + 2k, so k = 3
// means table 51823 with rules 10006 and 10007. The step of two keeps the rule pairs of
// neighbouring tunnels apart.
constexpr int kTables = 100;
constexpr int kFirstRulePriority = 10000;

std::string StateFolder() {
  return ServiceStateFolder() + "/wireguard";
}

std::string ReadyPath(const std::string& name) {
  return StateFolder() + "/" + name + ".ready";
}

// True for whatever stat can reach, not just regular files: it serves for the ready mark and for
// wireguard-go's socket.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void Log(const std::string& line) {
  std::string text = line + "\n";
  (void)!write(2, text.data(), text.size());
}

// Runs an ip or wg command; its failure as an error with the tool's words.
Error Tool(const std::vector<std::string>& argv, const std::string& input = "") {
  ProcessResult r = RunProcess(argv, input);
  if (r.exit_code == 0) return {};
  std::string shown = argv[0] + " " + argv[1] + (argv.size() > 2 ? " " + argv[2] : "");
  return Errorf("%s: %s", shown, OneLine(r.out));
}

struct Routing {
  int table = 0;
  int priority = 0;  // the suppress rule; the mark rule is priority + 1
  bool v4 = false, v6 = false;
};

// What a tunnel installed beyond its interface is written down before it is installed, so that
// a removal after the tunnel's process died (killed with the service) can take it away too.
std::string RoutingPath(const std::string& name) {
  return StateFolder() + "/" + name + ".routing";
}

Error SaveRouting(const std::string& name, const Routing& r) {
  return WriteFileAtomic(RoutingPath(name), Sprintf("%d %d\n", r.table, r.priority), 0600);
}

// The file does not record the address families, so both are set and RemoveRouting tries each;
// deleting a rule that was not added merely fails, and that result is ignored. A missing or
// malformed file gives nullopt, which leaves the routing alone.
std::optional<Routing> LoadRouting(const std::string& name) {
  auto text = ReadFile(RoutingPath(name));
  if (!text) return std::nullopt;
  Routing r;
  if (std::sscanf(text->c_str(), "%d %d", &r.table, &r.priority) != 2 || r.table <= 0 ||
      r.priority <= 0)
    return std::nullopt;
  r.v4 = r.v6 = true;
  return r;
}

// Matches plain text in the rule lists of both families, as one table number and priority pair
// serves IPv4 and IPv6 alike. A chance match inside a longer number only makes AddRouting move on
// to the next candidate.
bool TableFree(int table, int priority) {
  for (const char* family : {"-4", "-6"}) {
    ProcessResult rules = RunProcess({"ip", family, "rule", "show"});
    if (rules.out.find("lookup " + std::to_string(table)) != std::string::npos ||
        rules.out.find(std::to_string(priority) + ":") != std::string::npos ||
        rules.out.find(std::to_string(priority + 1) + ":") != std::string::npos)
      return false;
  }
  return true;
}

// Removes exactly the rules AddRouting made (a rule of another program at the same priority
// stays) and the tunnel's table.
void RemoveRouting(const Routing& r) {
  // Table 0 means AddRouting had not picked a table yet, as when Configure fails at an earlier
  // step, so there is nothing to undo.
  if (!r.table) return;
  std::string table = std::to_string(r.table);
  for (const char* family : {"-4", "-6"}) {
    if (std::string(family) == "-4" ? !r.v4 : !r.v6) continue;
    RunProcess({"ip", family, "rule", "del", "priority", std::to_string(r.priority), "table",
                "main", "suppress_prefixlength", "0"});
    RunProcess({"ip", family, "rule", "del", "priority", std::to_string(r.priority + 1), "not",
                "fwmark", table, "table", table});
    RunProcess({"ip", family, "route", "flush", "table", table});
  }
}

// Fills *r as soon as a table is chosen and does not undo its own steps on failure: the caller
// must pass the same Routing to RemoveRouting.
Error AddRouting(const std::string& name, const TunnelConfig& c, Routing* r) {
  for (int k = 0; k < kTables; ++k) {
    if (TableFree(kFirstTable + k, kFirstRulePriority + 2 * k)) {
      r->table = kFirstTable + k;
      r->priority = kFirstRulePriority + 2 * k;
      break;
    }
  }
  if (!r->table) return NewError("no free routing table");
  for (const auto& prefix : c.allowed_ips) (IsIpv6(prefix) ? r->v6 : r->v4) = true;
  // Has to come before the first command that changes the system; otherwise a kill between the two
  // would leave rules that no file tells of.
  if (Error e = SaveRouting(name, *r)) return e;
  std::string table = std::to_string(r->table);
  // The table's number doubles as the firewall mark. Encrypted packets carrying it skip the "not
  // fwmark" rule below; without it they would be routed back into the tunnel.
  if (Error e = Tool({"wg", "set", name, "fwmark", table})) return e;
  for (const auto& prefix : c.allowed_ips) {
    bool v6 = IsIpv6(prefix);
    if (Error e =
            Tool({"ip", v6 ? "-6" : "-4", "route", "add", prefix, "dev", name, "table", table}))
      return e;
  }
  // The routes are in place before the rules that lead to them, and the suppress rule comes before
  // the mark rule, so local networks are not drawn into the tunnel in between. With priority
  // 10000, a packet for a local /24 is settled by the main table there; one that matches just the
  // default route (prefix length 0) is suppressed and falls to rule 10001, which sends it to the
  // tunnel's table unless it is marked.
  for (const char* family : {"-4", "-6"}) {
    if (std::string(family) == "-4" ? !r->v4 : !r->v6) continue;
    if (Error e = Tool({"ip", family, "rule", "add", "priority", std::to_string(r->priority),
                        "table", "main", "suppress_prefixlength", "0"}))
      return e;
    if (Error e = Tool({"ip", family, "rule", "add", "priority", std::to_string(r->priority + 1),
                        "not", "fwmark", table, "table", table}))
      return e;
  }
  return {};
}

// The order matters: the link must be up before AddRouting, because the kernel refuses routes
// through an interface that is down. The wg settings go in through standard input, so no further
// file holds them.
Error Configure(const std::string& name, const TunnelConfig& c, Routing* routing) {
  if (Error e = Tool({"wg", "setconf", name, "/dev/stdin"}, c.wg_text)) return e;
  for (const auto& a : c.addresses)
    if (Error e = Tool({"ip", IsIpv6(a) ? "-6" : "-4", "address", "add", a, "dev", name})) return e;
  if (Error e = Tool({"ip", "link", "set", "mtu", "1420", "up", "dev", name})) return e;
  return AddRouting(name, c, routing);
}

// wireguard-go for `name` in the foreground, ended with this process.
pid_t StartWireguardGo(const std::string& name) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have died between fork and prctl, in which case the death signal would not
  // come; the changed parent id shows it.
  if (getppid() != parent) _exit(1);
  // RunTunnelService blocks SIGTERM before the fork, and a signal mask survives exec. Without this
  // reset wireguard-go would not receive the SIGTERM of StopWireguardGo or of its parent's death.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execlp("wireguard-go", "wireguard-go", "-f", name.c_str(), static_cast<char*>(nullptr));
  // Reached when exec fails; RunTunnelService then sees the child end during its start-up wait.
  _exit(127);
}

// Ends wireguard-go, which removes its interface; the interface goes in any case.
void StopWireguardGo(pid_t pid, const std::string& name) {
  // The caller passes -1 once the child has been reaped. That must not reach kill, where -1
  // addresses every process the caller may signal.
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    // Up to 100 waits of 50 ms, about 5 s, before SIGKILL. A killed wireguard-go cannot tidy up,
    // hence the check for the interface afterwards.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  if (if_nametoindex(name.c_str()) != 0) RunProcess({"ip", "link", "del", "dev", name});
}

// What a tunnel whose process is gone left behind: its rules and table, its interface, its
// marks. A tunnel that stopped by itself left nothing, and this finds nothing.
void RemoveLeftovers(const std::string& name) {
  if (auto routing = LoadRouting(name)) RemoveRouting(*routing);
  if (if_nametoindex(name.c_str()) != 0) RunProcess({"ip", "link", "del", "dev", name});
  unlink(RoutingPath(name).c_str());
  unlink(ReadyPath(name).c_str());
}

}  // namespace

Result<std::string> TunnelNameFromPath(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  std::string file = path.substr(path.rfind('/') + 1);
  if (!file.ends_with(".conf")) return Errorf("%q is not a .conf file", file);
  std::string name = file.substr(0, file.size() - 5);
  // IFNAMSIZ is 16 and counts the terminating zero, so 15 characters is the longest name. A file
  // called just ".conf" leaves an empty name and is refused here.
  bool ok = !name.empty() && name.size() < IFNAMSIZ;
  for (char c : name)
    ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_=+.-", c));
  if (!ok) return Errorf("invalid tunnel name %q", name);
  return name;
}

Error InstallTunnelService(ServiceManager& manager, const std::string& self_executable,
                           const std::string& path, Duration limit) {
  if (Error e = CheckInLab()) return e;
  char resolved[PATH_MAX];
  // The service gets the resolved absolute path, which does not depend on the caller's working
  // directory. The tunnel's name also comes from it, so a symbolic link yields its target's name.
  if (!realpath(path.c_str(), resolved)) return ErrnoError(path, errno);
  auto name = TunnelNameFromPath(resolved);
  if (!name) return name.error();
  auto text = ReadFile(resolved);
  if (!text) return text.error();
  // The parsed result is dropped, since the service's process reads the file again; parsing here
  // reports a bad configuration to the caller before a service exists.
  if (auto parsed = ParseTunnelConfig(*text); !parsed) return parsed.error();

  ServiceConfig c;
  c.name = std::string(kServicePrefix) + *name;
  c.display_name = "WireGuard Tunnel: " + *name;
  c.description = "Manages the WireGuard tunnel " + *name;
  c.start_type = "automatic";
  c.executable = "\"" + self_executable + "\"";
  c.arguments = {"/tunnelservice", resolved};
  if (Error e = manager.CreateService(c)) {
    // Returns without the clean-up below, because the existing service belongs to an earlier
    // installation.
    if (e.Is(ErrServiceExists())) return NewError("Tunnel already installed and running");
    return e;
  }
  Error failure = manager.StartService(c.name);
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A running process is not yet a working tunnel, so success also needs the ready mark. The
  // deadline is tested after it, so a tunnel found ready at the last poll still counts. If
  // StartService failed, the loop is skipped.
  while (!failure) {
    auto state = manager.QueryState(c.name);
    if (!state) {
      failure = state.error();
    } else if (*state == ServiceState::kStopped) {
      failure = Errorf("the tunnel service ended while starting (its log: %s/%s.log)",
                       StateFolder(), *name);
    } else if (*state == ServiceState::kRunning && FileExists(ReadyPath(*name))) {
      return {};
    } else if (std::chrono::steady_clock::now() >= deadline) {
      failure = NewError("the tunnel did not come up in time");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  (void)manager.ControlStop(c.name);
  // Gives the process about 5 s to take down its rules and interface before its service is
  // deleted. Errors in here do not replace the first failure, which is the one returned.
  for (int i = 0; i < 100; ++i) {
    auto state = manager.QueryState(c.name);
    if (!state || *state == ServiceState::kStopped) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)manager.DeleteService(c.name);
  return failure;
}

Error UninstallTunnelService(ServiceManager& manager, const std::string& name,
                             Duration stop_limit) {
  std::string service = std::string(kServicePrefix) + name;
  auto state = manager.QueryState(service);
  if (!state) return state.error();
  if (*state != ServiceState::kStopped) {
    // "Not active" means the service ended between the query and the stop, which is what was
    // wanted.
    if (Error e = manager.ControlStop(service); e && !e.Is(ErrServiceNotActive())) return e;
    auto deadline = std::chrono::steady_clock::now() + stop_limit;
    for (;;) {
      state = manager.QueryState(service);
      if (!state) return state.error();
      if (*state == ServiceState::kStopped) break;
      // Giving up here leaves the service and its files in place, so the removal can be tried
      // again.
      if (std::chrono::steady_clock::now() >= deadline)
        return NewError(
            "The service did not respond to the start or control request in a timely fashion.");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Done only after the service is seen stopped, as it would otherwise pull the routing from under
  // a live tunnel.
  RemoveLeftovers(name);
  return manager.DeleteService(service);
}

int RunTunnelService(const std::string& path) {
  auto name = TunnelNameFromPath(path);
  // Fails without a log line because the log's own path needs the name.
  if (!name) return 1;
  mkdir(StateFolder().c_str(), 0700);
  int log = open((StateFolder() + "/" + *name + ".log").c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    // The copies on 1 and 2 stay open across exec, so wireguard-go writes into the same log.
    dup2(log, 1);
    dup2(log, 2);
    close(log);
  }
  // The stop control and the end of wireguard-go are both taken in the wait below.
  sigset_t waited;
  sigemptyset(&waited);
  for (int s : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&waited, s);
  // Must precede the fork, so that an early end of wireguard-go stays pending. A SIGTERM during
  // set-up waits as well and is taken by the first sigwaitinfo, after which the normal take-down
  // runs.
  sigprocmask(SIG_BLOCK, &waited, nullptr);

  if (Error e = CheckInLab()) {
    Log(e.Message());
    return 1;
  }
  auto text = ReadFile(path);
  if (!text) {
    Log("cannot read the configuration: " + text.error().Message());
    return 1;
  }
  auto config = ParseTunnelConfig(*text);
  if (!config) {
    Log(config.error().Message());
    return 1;
  }
  Log("starting tunnel " + *name);
  pid_t wg = StartWireguardGo(*name);
  if (wg < 0) {
    Log("cannot start wireguard-go");
    return 1;
  }
  std::string socket = "/var/run/wireguard/" + *name + ".sock";
  bool ready = false;
  // Polls for up to 200 x 25 ms, about 5 s. Both signs are needed: the interface for ip, and the
  // socket through which wg talks to wireguard-go.
  for (int i = 0; i < 200 && !ready; ++i) {
    int status = 0;
    if (waitpid(wg, &status, WNOHANG) == wg) {
      Log("wireguard-go ended while starting");
      return 1;
    }
    ready = if_nametoindex(name->c_str()) != 0 && FileExists(socket);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Routing routing;
  Error failure = ready ? Configure(*name, *config, &routing)
                        : NewError("wireguard-go did not make the interface in time");
  if (failure) {
    Log("tunnel set-up failed: " + failure.Message());
    // Undoes whatever part of the routing Configure reached; the routing file goes last, once
    // nothing it describes should remain.
    RemoveRouting(routing);
    StopWireguardGo(wg, *name);
    unlink(RoutingPath(*name).c_str());
    return 1;
  }
  // The tunnel serves either way; a start that waits for the mark then tells the time-out.
  if (Error e = WriteFileAtomic(ReadyPath(*name), "", 0600))
    Log("tunnel " + *name + ": the ready mark could not be written: " + e.Message());
  Log("tunnel " + *name + " is up");

  // A fault the lab can set to play a tunnel that does not stop.
  const char* refuse = std::getenv("TIVORAN_WG_REFUSE_STOP");
  bool refuse_stop = refuse && std::string(refuse) == "1";
  int code = 0;
  for (;;) {
    siginfo_t info{};
    int sig = sigwaitinfo(&waited, &info);
    if (sig == SIGCHLD) {
      int status = 0;
      // SIGCHLD may also stem from an ip or wg command run during set-up, and pending ones merge
      // into one, so wireguard-go itself is asked for.
      if (waitpid(wg, &status, WNOHANG) != wg) continue;
      Log("wireguard-go ended");
      wg = -1;
      code = 1;
      break;
    }
    if (sig == SIGTERM || sig == SIGINT) {
      if (refuse_stop) {
        Log("refusing the stop control");
        continue;
      }
      Log("stopping tunnel " + *name);
      break;
    }
  }
  // The ready mark goes first, so the tunnel is not reported as up while it is being dismantled.
  // The routing file goes last, so a kill in between still leaves UninstallTunnelService what it
  // needs.
  unlink(ReadyPath(*name).c_str());
  RemoveRouting(routing);
  StopWireguardGo(wg, *name);
  unlink(RoutingPath(*name).c_str());
  Log("tunnel " + *name + " is down");
  return code;
}

}  // namespace tv::platform::wireguard
