// Settings read from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv {

// The variable's value, or `fallback` when it is unset or empty.
std::string GetEnvOr(const std::string& name, std::string_view fallback);
// The variable's value, empty included; nullopt when it is unset (for settings where an empty
// value means "off" rather than "the default").
std::optional<std::string> LookupEnv(const std::string& name);

}  // namespace tv
