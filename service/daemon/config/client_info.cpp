/*
 * Identifies this machine by asking the system for its host name and PowerShell for its hardware
 * UUID; each answer is trimmed, and a failure becomes an empty string plus an error line.
 */
#include "daemon/config/client_info.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "daemon/logger/log.h"
#include "io/command.h"
#include "kit/strings.h"

namespace tv::config {

std::string GetClientName() {
  // Zeroed and filled to one byte less than its size, so the text ends in a null even if
  // gethostname cuts a long name.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    logger::Errorf("Failed to get hostname: %v", std::strerror(errno));
    return "";
  }
  return std::string(Trim(buf));
}

std::string GetClientId() {
  logger::Debug("Getting Windows client ID");
  auto r = util::StartCommand(
      std::chrono::seconds(5),
      {"powershell", "-Command",
       "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID"});
  if (r.error) {
    logger::Errorf("Failed to get Windows UUID: %v, stderr: %s", r.error, r.err);
    return "";
  }
  std::string id(Trim(r.out));
  if (id.empty()) {
    logger::Error("Empty UUID returned from Windows");
    return "";
  }
  logger::Debugf("Windows client ID: %s", id);
  return id;
}

}  // namespace tv::config
