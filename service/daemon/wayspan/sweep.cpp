// The sweep at every start: tunnel services and configuration files that an earlier run left
// behind (after a crash or a forced stop). Only names of this service's form are touched.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/logger/log.h"
#include "daemon/wayspan/wayspan.h"
#include "io/command.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::wayspan {
namespace {

constexpr Duration kListLimit = std::chrono::seconds(30);
constexpr int kOrphanAttempts = 3;
constexpr Duration kOrphanRemovalLimit = std::chrono::seconds(10);

}  // namespace

bool isSweepableWgName(std::string_view name) {
  // "^wgtvr[0-9a-f]{8}$"
  if (name.size() != 13 || !name.starts_with("wgtvr")) return false;
  for (char c : name.substr(5))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool Wayspan::isCurrentTunnel(const std::string& name) const {
  std::string current = WgConfigName();
  return !name.empty() && name == current;
}

void Wayspan::SweepOrphanedTunnels() {
  sweepOrphanedTunnels();
  sweepLeftoverConfigs();
}

std::vector<std::string> Wayspan::listWgTunnelServices() {
  util::CommandResult r = util::StartCommand(
      kListLimit,
      {"powershell", "-NoProfile", "-Command",
       "Get-Service -Name 'WireGuardTunnel$*' -ErrorAction SilentlyContinue | Select-Object "
       "-ExpandProperty Name"});
  std::vector<std::string> names;
  if (r.error) {
    logger::Debugf("Orphan sweep: listing WireGuard services failed: %v", r.error);
    return names;
  }
  for (std::string_view line : Split(r.out, '\n')) {
    line = Trim(line);
    if (!line.starts_with(kTunnelServicePrefix)) continue;
    line.remove_prefix(std::string_view(kTunnelServicePrefix).size());
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

void Wayspan::sweepOrphanedTunnels() {
  for (const auto& name : listWgTunnelServices()) {
    if (!isSweepableWgName(name) || isCurrentTunnel(name)) continue;
    logger::Infof("Orphan sweep: uninstalling leftover tunnel service %s%s", kTunnelServicePrefix,
                  name);
    if (Error e = uninstallOrphanedService(name))
      logger::Warningf("Orphan sweep: failed to remove %s%s: %v", kTunnelServicePrefix, name, e);
    else
      logger::Infof("Orphan sweep: tunnel service %s%s removed", kTunnelServicePrefix, name);
  }
}

Error Wayspan::uninstallOrphanedService(const std::string& name) {
  Error kept;
  for (int attempt = 1; attempt <= kOrphanAttempts; ++attempt) {
    if (attempt > 1) pause(std::chrono::seconds(1));
    auto [err, output] = uninstallCommand(name);
    if (err) {
      logger::Warningf("Orphan sweep: uninstall attempt %d for %s failed: %v (output: %s)", attempt,
                       name, err, output);
      kept = err;
      continue;
    }
    if (waitForServiceRemoval(name, kOrphanRemovalLimit)) return {};
    kept = NewError("service still present after uninstall");
  }
  return kept;
}

void Wayspan::sweepLeftoverConfigs() {
  std::string path = WgConfigPath();
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  DIR* d = opendir(folder.c_str());
  if (!d) {
    logger::Debugf("Orphan sweep: cannot read config dir %s: %v", folder, std::strerror(errno));
    return;
  }
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) files.emplace_back(e->d_name);
  closedir(d);
  for (const auto& file : files) {
    if (!file.ends_with(".conf")) continue;
    std::string name = file.substr(0, file.size() - 5);
    if (!isSweepableWgName(name) || isCurrentTunnel(name)) continue;
    std::string full = folder + "/" + file;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (Error e = fileOps.remove(full))
      logger::Warningf("Orphan sweep: failed to remove leftover config %s: %v", full, e);
    else
      logger::Infof("Orphan sweep: removed leftover config %s", full);
  }
}

}  // namespace tv::wayspan
