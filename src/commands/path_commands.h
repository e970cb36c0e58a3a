// The path plugin's commands: the base folders the pages name (cache, resource, Downloads)
// and the plain path operations, on this system's paths.
#pragma once

#include "commands/dispatcher.h"
#include "permissions/fs_scope.h"

namespace tivoran::shell {

// "plugin:path|resolve_directory", "join", "normalize", "resolve", "dirname", "basename",
// "extname" and "is_absolute". `cwd` is the folder that "resolve" starts from.
void installPathCommands(Dispatcher& dispatcher, const permissions::BaseFolders& folders,
                         std::string cwd);

}  // namespace tivoran::shell
