// The framework's window command that the pages use for the theme: "plugin:window|theme"
// answers the desktop's colour scheme ("light" or "dark"), or null when it states none.
#pragma once

#include <functional>
#include <string>

#include "commands/dispatcher.h"

namespace tivoran::shell {

inline constexpr const char* kWindowThemeCommand = "plugin:window|theme";

void installWindowThemeCommand(Dispatcher& dispatcher, std::function<std::string()> systemTheme);

}  // namespace tivoran::shell
