/*
 * Opens a link by spawning the handler program directly with the URL as its single argument, then
 * leaves a detached thread to wait for it, so the caller returns at once and no zombie remains.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/url_opener.h"

extern char** environ;

namespace tivoran::platform {

XdgUrlOpener::XdgUrlOpener() {
  const char* program = std::getenv("TIVORAN_URL_OPENER");
  // A variable set to an empty text counts as unset.
  program_ = (program != nullptr && *program != '\0') ? program : "xdg-open";
}

XdgUrlOpener::XdgUrlOpener(std::string program) : program_(std::move(program)) {}

void XdgUrlOpener::open(const std::string& url) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // argv needs writable characters, hence the local copies.
  std::string program = program_;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  // Only the pid is captured, so the opener may be destroyed while the handler still runs.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tivoran::platform
