// Readers of the environment through which the service's tunables come.
#pragma once

#include <cstdint>
#include <string>

namespace tv::util {

// The variable as a signed 64-bit decimal integer (optional sign and digits only). Unset,
// empty or anything else reads as 0, with a warning each time.
int64_t GetEnvInt(const std::string& name);
// The variable's value; unset or empty reads as "" with a warning.
std::string GetEnvString(const std::string& name);

}  // namespace tv::util
