// Running the tools the tunnel stand-in is made of (wireguard-go, wg, ip).
#pragma once

#include <string>
#include <vector>

namespace tv::platform::wireguard {

struct ProcessResult {
  int exit_code = -1;  // -1: not started or ended by a signal
  std::string out;     // standard output and error together
};

// Runs `argv` (found on PATH) with `input` on its standard input and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "");

// The words of a result's output as a one-line text for an error message.
std::string OneLine(const std::string& text);

}  // namespace tv::platform::wireguard
