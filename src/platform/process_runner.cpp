/*
 * Starts a program in its own process group with both output streams on pipes, then polls the
 * pipes until they end, the deadline passes, or the program has ended and nothing more is waiting.
 * The exit code comes either from a non-blocking check during quiet spells or from a blocking wait
 * after the loop. The child is reaped once, and the optional exit code records whether that has
 * happened.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

extern char** environ;

namespace tivoran::platform {
namespace {

// Owns both ends, so every return path closes them; -1 marks an end that is already closed.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// Follows the shell convention: a program ended by SIGKILL (9) gives 137.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exitCode(status);
}

}  // namespace

std::string locateProgram(const std::string& folder, const std::string& name) {
  // A name with a slash is already a path and is returned unchanged.
  if (!folder.empty() && name.find('/') == std::string::npos) {
    const std::string path = folder + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

std::variant<ProcessOutput, std::string> runProcess(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const ProcessLimits& limits) {
  Pipe out, err;
  // The child's copies of these descriptors close at exec; the duplicates on 1 and 2 do not
  // inherit the flag and stay open.
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0)
    return std::string("cannot run ") + program + ": " + std::strerror(errno);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // A group of its own, so the limit ends whatever the program started.
  posix_spawnattr_setpgroup(&attr, 0);
  // Group 0 means the child's own pid becomes the group id, which is why the kill below can
  // address -pid.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `words`, which must not change until the spawn has
  // returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return "cannot run " + program + ": " + std::strerror(rc);
  ::close(out.fd[1]);
  // While this process held a write end, the read end would never report its end. The -1 keeps the
  // destructor from closing the number a second time.
  out.fd[1] = -1;
  ::close(err.fd[1]);
  err.fd[1] = -1;

  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool timedOut = false;
  std::optional<int> ended;  // the exit code, once the program itself has ended
  char buf[65536];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // A program that ended while something it started still holds its output (an installer
    // it launched) is done once what is already written has been read.
    int wait = static_cast<int>(std::min<int64_t>(left.count(), 100));
    if (ended) wait = 0;
    int n = poll(fds, 2, wait);
    if (n == 0 && ended) break;
    if (n == 0) {
      int status = 0;
      // This reaps the child, so its pid must not be waited for or signalled afterwards.
      if (waitpid(pid, &status, WNOHANG) == pid) ended = exitCode(status);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;  // the pipe stays owned by its Pipe
        --open;
        continue;
      }
      std::string& sink = *sinks[i];
      // With a limit of 10 bytes and 8 stored, a read of 5 adds 2. Reading goes on past the limit
      // so that the program does not block on a full pipe.
      const size_t room = limits.outputBytes > sink.size() ? limits.outputBytes - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<size_t>(got)));
    }
  }
  // If the program had already ended, reaching the deadline is no failure: its code and the output
  // so far are returned.
  if (timedOut && !ended) {
    ::kill(-pid, SIGKILL);
    waitFor(pid);
    return program + " did not end within " + std::to_string(limits.time.count() / 1000) +
           " s and was stopped";
  }
  result.code = ended ? *ended : waitFor(pid);
  return result;
}

}  // namespace tivoran::platform
