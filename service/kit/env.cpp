/*
 * Reads environment variables into strings of their own, so that results do not depend on getenv's
 * storage after the call.
 */
#include "env.h"

#include <cstdlib>

namespace tv {

std::string GetEnvOr(const std::string& name, std::string_view fallback) {
  const char* v = std::getenv(name.c_str());
  return v && *v ? std::string(v) : std::string(fallback);
}

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tv
