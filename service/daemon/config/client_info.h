// What the service finds out about the machine at start: its host name and hardware UUID.
#pragma once

#include <string>

namespace tv::config {

// The host name without surrounding blanks; empty (and an error line) on failure.
std::string GetClientName();
// The hardware UUID from PowerShell through the command runner; empty (and an error line)
// when the command fails or prints nothing.
std::string GetClientId();

}  // namespace tv::config
