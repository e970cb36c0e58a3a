/*
 * Reads tunables from the environment and falls back to 0 or empty text with a logged warning
 * instead of failing. A caller of GetEnvInt therefore can't tell a real 0 from a bad value by the
 * result.
 */
#include "env.h"

#include <charconv>

#include "daemon/logger/log.h"
#include "kit/env.h"

namespace tv::util {

int64_t GetEnvInt(const std::string& name) {
  const std::string value = GetEnvOr(name, "");
  if (value.empty()) {
    logger::Warningf("Environment variable %v is empty, using default value 0", name);
    return 0;
  }
  // An optional sign, then digits only, within the 64-bit range.
  size_t digits = (value[0] == '+' || value[0] == '-') ? 1 : 0;
  // Rejects a lone sign, and also "+-5", which would otherwise pass as -5 once the plus is
  // skipped.
  bool ok =
      digits < value.size() && value.find_first_not_of("0123456789", digits) == std::string::npos;
  int64_t n = 0;
  if (ok) {
    // from_chars accepts a leading minus but not a plus.
    const char* first = value.data() + (value[0] == '+' ? 1 : 0);
    auto r = std::from_chars(first, value.data() + value.size(), n);
    // A number outside the 64-bit range sets ec and so reads as 0, not as a clamped value.
    ok = r.ec == std::errc() && r.ptr == value.data() + value.size();
  }
  if (!ok) {
    logger::Warningf("Environment variable %v has non-integer value: %v, using default value 0",
                     name, value);
    return 0;
  }
  return n;
}

std::string GetEnvString(const std::string& name) {
  std::string value = GetEnvOr(name, "");
  if (value.empty())
    logger::Warningf("Environment variable %v is empty, using empty string as default", name);
  return value;
}

}  // namespace tv::util
