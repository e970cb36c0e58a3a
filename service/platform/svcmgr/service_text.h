// What the system's own tools print about services, made from the service manager's state: the
// Windows-command stand-ins answer "sc query NAME" and PowerShell's Get-Service listing with it.
#pragma once

#include <string>

#include "platform/svcmgr/service_manager.h"

namespace tv::platform {

// A command's output and exit code.
struct CommandText {
  std::string out;
  int exit_code = 0;
};

// "sc query NAME": the status block, or the 1060 failure (exit code 1060) when there is no such
// service. Lines end in CR LF, as on Windows.
CommandText ScQuery(ServiceManager& manager, const std::string& name);

// "Get-Service -Name PATTERN -ErrorAction SilentlyContinue | Select-Object -ExpandProperty
// Name": the names matching the PowerShell wildcard PATTERN ("*", "?", "[...]", letter case
// ignored), one a line; nothing when none matches.
CommandText GetServiceNames(ServiceManager& manager, const std::string& pattern);

// PowerShell's wildcard match.
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace tv::platform
