// The user's XDG base folders, read from the environment as the base-directory rules say:
// a variable that is unset, empty or not an absolute path is ignored in favour of the
// folder under HOME.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tivoran::platform {

// XDG_DATA_HOME, else $HOME/.local/share; nullopt when HOME is no absolute path either.
std::optional<std::string> xdgDataHome(const Getenv& getenv);
// XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> xdgConfigHome(const Getenv& getenv);
// XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::string> xdgCacheHome(const Getenv& getenv);

// The user's Downloads folder as xdg-user-dirs names it: XDG_DOWNLOAD_DIR from the environment,
// else from user-dirs.dirs in the config folder ("$HOME/..." or an absolute path), else
// $HOME/Downloads.
std::optional<std::string> xdgDownloadDir(const Getenv& getenv);

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs file, $HOME expanded; nullopt
// when the file names none or names one that is not absolute.
std::optional<std::string> downloadDirFromUserDirs(std::string_view text, std::string_view home);

}  // namespace tivoran::platform
