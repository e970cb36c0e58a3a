/*
 * Two pure mappings: in the override, an engaged but empty string forces no preference, while
 * nullopt leaves the choice to the portal.
 */
#include "platform/color_scheme.h"

#include <string_view>

namespace tivoran::platform {

std::string colorSchemeFromPortal(uint32_t value) {
  if (value == 1) return "dark";
  if (value == 2) return "light";
  return {};
}

std::optional<std::string> colorSchemeOverride(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view v(value);
  if (v == "light" || v == "dark") return std::string(v);
  if (v == "none") return std::string();
  return std::nullopt;
}

}  // namespace tivoran::platform
