// Where the service runs from.
#pragma once

#include <string>

#include "kit/error.h"

namespace tv::util {

// The running executable's full path.
Result<std::string> ExecutablePath();
// The folder of the running executable.
Result<std::string> ExecutableFolder();
// `BASE` of the environment when non-empty, else the executable's folder.
Result<std::string> BaseFolder();

}  // namespace tv::util
