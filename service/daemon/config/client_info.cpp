#include "daemon/config/client_info.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "daemon/logger/log.h"
#include "daemon/util/command.h"

namespace tv::config {
namespace {

std::string Trim(std::string s) {
  const char* blanks = " \t\r\n\v\f";
  size_t end = s.find_last_not_of(blanks);
  if (end == std::string::npos) return "";
  return s.substr(s.find_first_not_of(blanks), end - s.find_first_not_of(blanks) + 1);
}

}  // namespace

std::string GetClientName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    logger::Errorf("Failed to get hostname: %v", std::strerror(errno));
    return "";
  }
  return Trim(buf);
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
  std::string id = Trim(r.out);
  if (id.empty()) {
    logger::Error("Empty UUID returned from Windows");
    return "";
  }
  logger::Debugf("Windows client ID: %s", id);
  return id;
}

}  // namespace tv::config
