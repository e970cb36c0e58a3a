#include "io/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "io/paths.h"
#include "kit/env.h"
#include "kit/format.h"
#include "kit/strings.h"

extern char** environ;

namespace tv::util {
namespace {

// Folders usually carry the execute bit as well, so access alone would accept them; the
// regular-file check rules them out.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::mutex stand_in_mu;
std::string stand_in_folder;  // empty: beside the executable

// The program's path: as given when it names a folder, else its stand-in beside the service,
// else the first match on PATH.
Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return name;
    return ErrnoError("fork/exec " + name, errno);
  }
  if (std::string folder = StandInFolder();
      !folder.empty() && !name.empty() && name != "." && name != "..") {
    std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  std::string dirs = LookupEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (std::string_view part : Split(dirs, ':')) {
    // An empty PATH entry means the current folder, by the usual Unix convention.
    std::string dir(part.empty() ? "." : part);
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return Errorf("exec: \"%s\": executable file not found in $PATH", name);
}

// Decodes a raw wait status: after "exit 3" the text is "exit status 3", after a kill by signal it
// is the signal's description.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return Sprintf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Sprintf("signal: %s", strsignal(WTERMSIG(status)));
  return Sprintf("wait status %d", status);
}

class RealRunner : public CommandRunner {
 public:
  CommandResult Run(Duration limit, const std::vector<std::string>& words, bool is_shell) override {
    CommandResult res;
    if (words.empty()) {
      res.error = NewError("exec: no command");
      return res;
    }
    std::vector<std::string> argv;
    if (is_shell) {
      // Words are joined without quoting, so the shell interprets them: {"echo", "a;", "echo",
      // "b"} becomes "echo a; echo b" and runs two commands.
      std::string line;
      for (size_t i = 0; i < words.size(); ++i) line += (i ? " " : "") + words[i];
      argv = {"sh", "-c", line};
    } else {
      argv = words;
    }
    auto path = LookPath(argv[0]);
    if (!path) {
      res.error = path.error();
      return res;
    }

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these pipe ends out of programs that other threads start meanwhile; an
    // inherited write end would hold back the end of file the loop below waits for. The dup2
    // actions give the child copies without the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      res.error = ErrnoError("pipe", errno);
      return res;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
      res.error = ErrnoError("pipe", errno);
      close(out_pipe[0]);
      close(out_pipe[1]);
      return res;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own, so that a time-out also ends what the program started.
    posix_spawnattr_setpgroup(&attr, 0);
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // actions for these three, whatever the service has set for itself.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t dfl;
    sigemptyset(&dfl);
    sigaddset(&dfl, SIGPIPE);
    sigaddset(&dfl, SIGINT);
    sigaddset(&dfl, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> cargv;
    // These pointers refer into argv, which must stay unchanged until the spawn has returned.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path->c_str(), &fa, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent has to drop its own write ends, or the reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0) {
      close(out_pipe[0]);
      close(err_pipe[0]);
      res.error = ErrnoError("fork/exec " + *path, rc);
      return res;
    }

    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&res.out, &res.err};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are served in one loop, so a program that fills one of them is not stuck while
    // the other is being read. The loop ends when every holder of the write ends has closed them:
    // a background process that keeps the outputs open prolongs the run, up to the limit, even
    // after the program itself has exited.
    while (open_fds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The extra millisecond makes up for the truncation above, so poll does not wake just short
      // of the deadline; with 20 ms left it waits at most 21. One wait lasts a second at most.
      int n = poll(fds, 2, int(std::min<int64_t>(left.count() + 1, 1000)));
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, size_t(got));
        } else if (got == 0 || errno != EINTR) {
          close(fds[i].fd);
          // poll ignores negative descriptors, so a closed pipe can keep its place in the array.
          fds[i].fd = -1;
          --open_fds;
        }
      }
    }
    int status = 0;
    if (!timed_out) {
      // Both outputs are closed; the program itself may still be finishing.
      for (;;) {
        // WNOHANG keeps the deadline in force for a program that closes its outputs and runs on; a
        // blocking wait would not return in time.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
          timed_out = true;
          break;
        }
        usleep(1000);
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) close(f.fd);
    if (timed_out) {
      // The group's id equals pid because the child was spawned with process group 0. The child
      // has not been reaped on either way here, so its pid cannot have passed to another process.
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      res.out.clear();
      res.err.clear();
      res.error = Wrap(ErrCommandTimedOut(), Sprintf("command timed out after %s", limit));
      return res;
    }
    // Outputs captured before a failing exit stay in the result beside the error.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) res.error = NewError(ExitText(status));
    return res;
  }
};

std::atomic<std::shared_ptr<CommandLogger>>& LoggerSlot() {
  // Never destroyed: a task may start a command while the process ends.
  static auto* slot = new std::atomic<std::shared_ptr<CommandLogger>>();
  return *slot;
}

std::atomic<CommandRunner*>& Current() {
  static std::atomic<CommandRunner*> current{&ProcessRunner()};
  return current;
}

}  // namespace

// Returns a copy, since another thread may replace the text. The lock is released before the
// default is worked out; if the executable's folder is unknown the result is empty and LookPath
// goes straight to PATH.
std::string StandInFolder() {
  {
    std::lock_guard l(stand_in_mu);
    if (!stand_in_folder.empty()) return stand_in_folder;
  }
  auto exe = ExecutableFolder();
  return exe ? *exe + "/wincmd" : std::string();
}

void SetStandInFolder(std::string folder) {
  std::lock_guard l(stand_in_mu);
  stand_in_folder = std::move(folder);
}

const Error& ErrCommandTimedOut() {
  static const Error e = NewError("command timed out");
  return e;
}

CommandRunner& ProcessRunner() {
  static RealRunner runner;
  return runner;
}

// The slot does not own the runner: an installed one must outlive every StartCommand that may have
// loaded it, including those still running when it is replaced.
CommandRunner* SetCommandRunner(CommandRunner* runner) {
  return Current().exchange(runner ? runner : &ProcessRunner());
}

void SetCommandLogger(std::shared_ptr<CommandLogger> logger) {
  LoggerSlot().store(std::move(logger), std::memory_order_release);
}

// The loaded shared_ptr keeps the logger alive while the line is written, even if SetCommandLogger
// replaces it meanwhile.
CommandResult StartCommand(Duration limit, const std::vector<std::string>& words, bool is_shell) {
  if (auto logger = LoggerSlot().load(std::memory_order_acquire))
    WriteIfEnabled(*logger, LogLevel::kDebug,
                   [&] { return Sprintf("running '%s' for %s", words, limit); });
  return Current().load()->Run(limit, words, is_shell);
}

}  // namespace tv::util
