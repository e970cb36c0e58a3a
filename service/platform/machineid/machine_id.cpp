#include "platform/machineid/machine_id.h"

#include "kit/env.h"
#include "kit/files.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::platform {

std::string MachineIdFile() {
  return GetEnvOr(kMachineIdFileVar, kDefaultMachineIdFile);
}

Result<std::string> ReadMachineGuidFrom(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  // The file ends its single line with a line feed; the value itself is the text before it.
  std::string_view id = Trim(*text, " \t\r\n");
  if (id.empty()) return Errorf("%s holds no machine id", path);
  return std::string(id);
}

Result<std::string> ReadMachineGuid() {
  return ReadMachineGuidFrom(MachineIdFile());
}

}  // namespace tv::platform
