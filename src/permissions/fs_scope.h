// The file-system scope: the folders under which the pages may read and write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace tivoran::permissions {

// The base folders the scope names, resolved for this user.
struct BaseFolders {
  std::string resource;  // $RESOURCE: the application's resource folder
  std::string cache;     // $CACHE: the user's cache folder
  std::string download;  // $DOWNLOAD: the user's Downloads folder
};

// XDG's folders on Linux: $XDG_CACHE_HOME or ~/.cache; the Downloads folder of
// user-dirs.dirs (XDG_DOWNLOAD_DIR) or ~/Downloads. The resource folder is the installation
// folder: TIVORAN_RESOURCE_DIR when set (a run whose service lives elsewhere names the service's
// folder, where its log is), else the program's own folder. A folder that cannot be named is
// empty.
BaseFolders userFolders(const platform::Getenv& getenv, const std::string& programDir);

class FsScope {
 public:
  // "$RESOURCE/**", "$CACHE/<dataFolder>/**" and "$DOWNLOAD/**".
  FsScope(const BaseFolders& bases, std::string_view dataFolder);

  // True when the absolute path, with "." and ".." taken out and the symbolic links of its
  // existing part followed, lies at or under one of the folders.
  bool allows(std::string_view path) const;
  // The path as checked (normal, links of its existing part followed) when it is allowed. Work
  // on this form, not the page's: a link the check followed cannot lead elsewhere later.
  std::optional<std::string> allowedPath(std::string_view path) const;
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  std::vector<std::string> roots_;
};

std::string pathNotAllowed(std::string_view path);

}  // namespace tivoran::permissions
