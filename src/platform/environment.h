// Settings read from the process environment, behind a function so tests can give their own.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace tivoran::platform {

// The value of a variable; nullopt when it is unset.
using Getenv = std::function<std::optional<std::string>(const char*)>;

inline Getenv processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace tivoran::platform
