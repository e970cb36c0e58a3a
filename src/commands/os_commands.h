// The OS plugin's commands. The pages are written for Windows only, so the platform answers
// as the Windows build does (platform, type and family "windows", executables ".exe"); the
// version, locale, host name and architecture are this machine's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "platform/environment.h"

namespace tivoran::shell {

struct OsFacts {
  std::string arch;      // as the framework names it: "x86_64", "aarch64", "x86", "arm"
  std::string version;   // the kernel's release
  std::string hostname;  // empty when it cannot be read
  std::optional<std::string> locale;  // BCP 47, e.g. "de-DE"; none for the C locale
};

// Read when a command asks, so a renamed host is seen at once.
OsFacts machineFacts(const platform::Getenv& getenv);

// The framework's name of a machine type as uname gives it.
std::string archName(const std::string& machine);
// "de_DE.UTF-8@euro" -> "de-DE"; none for "C", "POSIX" and empty values.
std::optional<std::string> localeTag(const platform::Getenv& getenv);

// "plugin:os|platform", "os_type", "family", "exe_extension", "arch", "version", "locale",
// "hostname".
void installOsCommands(Dispatcher& dispatcher, std::function<OsFacts()> facts);

}  // namespace tivoran::shell
