/*
 * Runs a child process to its end over two pipes: one feeds its standard input, the other collects
 * standard output and error in one text. The steps follow one another in the calling thread, so
 * the call blocks until the output pipe closes and the child has ended. A failure to set up or
 * start leaves the exit code at -1.
 */
#include "platform/wireguard/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kit/strings.h"

extern char** environ;

namespace tv::platform::wireguard {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
  ProcessResult r;
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these pipe ends out of the child; the copies that dup2 makes on 0, 1 and 2
  // do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  std::vector<char*> cargv;
  std::vector<std::string> words = argv;
  for (auto& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // output.
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    r.out = argv[0] + ": cannot start";
    return r;
  }
  // The input is small (a configuration): it fits the pipe, so writing it first cannot block
  // on a child that writes its output before reading.
  size_t off = 0;
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  while (off < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + off, input.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += size_t(n);
  }
  // Tells a child that reads to the end of its input that nothing more comes.
  close(in_pipe[1]);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, size_t(n));
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string OneLine(const std::string& text) {
  return CollapseBlanks(text);
}

}  // namespace tv::platform::wireguard
