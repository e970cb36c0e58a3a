// Runs a program with an argument vector (never a shell), its standard output and error
// captured, bounded in time and size: the whole process group is killed at the limit and the
// run reported as an error.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace tivoran::platform {

struct ProcessOutput {
  int code = 0;  // exit code; 128 + the signal for a program a signal ended
  std::string out;
  std::string err;
};

struct ProcessLimits {
  std::chrono::milliseconds time{60000};
  size_t outputBytes = 16 * 1024 * 1024;  // per stream; the rest is read and dropped
};

// `program` with a "/" is run as named, else found on PATH. The output, or the error text
// (could not start, time-out).
std::variant<ProcessOutput, std::string> runProcess(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const ProcessLimits& limits = {});

// The stand-in of a Windows program installed in `folder` (beside the shell), else the bare
// name for PATH.
std::string locateProgram(const std::string& folder, const std::string& name);

}  // namespace tivoran::platform
