// The machine's GUID: the value that binds stored secrets to this machine. On Windows it is the
// registry value MachineGuid; here it is the text of a file, "/etc/machine-id" unless
// TIVORAN_MACHINE_ID_FILE names another.
#pragma once

#include <string>

#include "kit/error.h"

namespace tv::platform {

inline constexpr const char* kMachineIdFileVar = "TIVORAN_MACHINE_ID_FILE";
inline constexpr const char* kDefaultMachineIdFile = "/etc/machine-id";

// The file named by the setting, else the default.
std::string MachineIdFile();
// The GUID text of `path` without its line end. An unreadable or blank file is an error.
Result<std::string> ReadMachineGuidFrom(const std::string& path);
// ReadMachineGuidFrom(MachineIdFile()).
Result<std::string> ReadMachineGuid();

}  // namespace tv::platform
