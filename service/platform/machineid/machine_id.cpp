#include "platform/machineid/machine_id.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kit/format.h"

namespace tv::platform {

std::string MachineIdFile() {
  const char* v = std::getenv(kMachineIdFileVar);
  return v && *v ? std::string(v) : std::string(kDefaultMachineIdFile);
}

Result<std::string> ReadMachineGuidFrom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open %s: %s", path, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Errorf("read %s: failed", path);
  std::string s = text.str();
  // The file ends its single line with a line feed; the value itself is the text before it.
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  size_t start = s.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return Errorf("%s holds no machine id", path);
  return s.substr(start);
}

Result<std::string> ReadMachineGuid() {
  return ReadMachineGuidFrom(MachineIdFile());
}

}  // namespace tv::platform
