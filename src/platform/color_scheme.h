// The desktop's colour scheme, as the pages name it: "light", "dark", or empty when the
// desktop states no preference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tivoran::platform {

// The desktop portal's "org.freedesktop.appearance" "color-scheme": 1 prefers dark, 2
// prefers light, anything else states no preference.
std::string colorSchemeFromPortal(uint32_t value);

// TIVORAN_COLOR_SCHEME, which overrides the portal (tests, desktops without one): "light" or
// "dark", or "none" for no preference. Unset, empty or any other text: no override.
std::optional<std::string> colorSchemeOverride(const char* value);

}  // namespace tivoran::platform
