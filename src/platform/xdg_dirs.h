// The user's XDG base folders, read from the environment as the base-directory rules say:
// a variable that is unset, empty or not an absolute path is ignored in favour of the
// folder under HOME.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace tivoran::platform {

// XDG_DATA_HOME, else $HOME/.local/share; nullopt when HOME is no absolute path either.
std::optional<std::string> xdgDataHome(const Getenv& getenv);
// XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> xdgConfigHome(const Getenv& getenv);

}  // namespace tivoran::platform
