// The file-system plugin's commands: paths checked against the file-system scope before
// anything is opened, and the files a page opened for writing, kept per window until closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "commands/dispatcher.h"
#include "permissions/fs_scope.h"

namespace tivoran::shell {

// Files opened by "plugin:fs|open", by window and resource id. A window's files are closed
// when its pages go (reload, window closed) or when the table goes.
class FileResources {
 public:
  // An open descriptor, closed when the last user lets go: a write under way keeps its file
  // open even when the page closes it meanwhile, so no later file can take its number.
  class File {
   public:
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

   private:
    int fd_;
  };

  // Takes the descriptor; answers its resource id.
  int64_t add(const std::string& window, int fd);
  // A window's resource; null when it has none of that id.
  std::shared_ptr<File> get(const std::string& window, int64_t rid) const;
  // False when the window has no resource of that id.
  bool close(const std::string& window, int64_t rid);
  void dropWindow(const std::string& window);

 private:
  mutable std::mutex mu_;
  int64_t next_ = 1;
  std::map<std::pair<std::string, int64_t>, std::shared_ptr<File>> files_;
};

// The largest file read_file and read_text_file answer: the answer travels as one JSON text.
inline constexpr int64_t kMaxReadBytes = 256LL * 1024 * 1024;

// "plugin:fs|exists", "mkdir", "read_file", "read_text_file", "write_file",
// "write_text_file", "remove", "open", "write" and "plugin:resources|close". A path is absolute,
// or relative to the base folder that options.baseDir names ("cache", "resource",
// "download"); bytes travel as Base64 text.
void installFsCommands(Dispatcher& dispatcher, std::shared_ptr<const permissions::FsScope> scope,
                       const permissions::BaseFolders& folders,
                       std::shared_ptr<FileResources> files);

// The folder a base-directory name stands for; empty when the name is unknown or the folder
// cannot be named.
std::string baseFolder(const permissions::BaseFolders& folders, const std::string& name);

}  // namespace tivoran::shell
