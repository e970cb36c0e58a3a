/*
 * Runs a child program with its standard output on a pipe and hands that output out by lines.
 * Starting sets the process id and the read end; reading gathers bytes in `pending_` until a line
 * feed or the end of output; stopping clears all three, after which the object can start another
 * program. Two free functions collect the whole output of a shell line or of a Unix socket.
 */
#include "kit/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tv::testkit {

bool TestProcess::Start(const std::vector<std::string>& argv, const std::string& stderr_file) {
  if (argv.empty() || pid_ > 0) return false;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  // Built before the fork, because allocating in the child could hang on a lock another thread
  // held. The pointers refer to the strings of `argv`, which outlive their use.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid_ == 0) {
    // The copy on descriptor 1 does not inherit close-on-exec, so it survives the exec while both
    // original pipe ends close.
    dup2(out[1], 1);
    if (!stderr_file.empty()) {
      int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, 2);
    }
    execvp(args[0], args.data());
    // `_exit` skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
  // While the parent held the write end, reading would never see the end of output.
  close(out[1]);
  out_ = out[0];
  return true;
}

std::optional<std::string> TestProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines already buffered are served first, even after the pipe has closed or with no time
    // left.
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // Recomputed on each turn, so output arriving in pieces cannot stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // its end: what is left without a line feed is the last line
      close(out_);
      out_ = -1;
      if (pending_.empty()) return std::nullopt;
      // The added line feed lets the search above return the rest: a final "80" comes out as a
      // line, and the next call gives nullopt.
      pending_ += '\n';
      continue;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

int TestProcess::ReadPort(std::chrono::milliseconds limit) {
  auto line = ReadLine(limit);
  if (!line) return 0;
  std::string text = *line;
  if (text.rfind("LISTEN ", 0) == 0) text = text.substr(7);
  char* end = nullptr;
  long port = std::strtol(text.c_str(), &end, 10);
  // The number must fill the whole text: "LISTEN 8080" gives 8080, while "8080x" and 70000 give 0.
  if (end == text.c_str() || *end != '\0' || port <= 0 || port > 65535) return 0;
  return static_cast<int>(port);
}

void TestProcess::Stop(int signal) {
  if (pid_ > 0) {
    kill(pid_, signal);
    // Reaping comes after the signal: until then the id cannot pass to another process.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  pending_.clear();
}

ToolOutput RunTool(const std::string& shell_line) {
  ToolOutput r;
  FILE* p = ::popen(shell_line.c_str(), "r");
  if (!p) return r;
  char buf[8192];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = ::pclose(p);
  // `pclose` gives a wait status, not an exit code: 256 stands for exit code 1.
  r.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadPipe(const std::string& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return "";
  }
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace tv::testkit
