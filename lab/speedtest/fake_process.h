// Starts a lab fake as a child process, learns its port from its "LISTEN <port>" line, and stops
// it by its process id when the test is done.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kit/json.h"
#include "record.h"

extern char** environ;

namespace tv::lab {

class FakeProcess {
 public:
  FakeProcess() = default;
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;
  ~FakeProcess() { Stop(); }

  // Starts `program` with `args`; false when it did not report a port.
  bool Start(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      return false;
    }
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {0};
    bool ok =
        out && std::fgets(line, sizeof line, out) && std::sscanf(line, "LISTEN %d", &port_) == 1;
    if (out) std::fclose(out);
    return ok;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string Url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::vector<RecordedRequest> ReadRecords(const std::string& path) {
  std::vector<RecordedRequest> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    RecordedRequest r;
    if (!tv::json::Decode(line, r)) out.push_back(std::move(r));
  }
  return out;
}

// A record file in the temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : path_("/tmp/tv-" + name + "-" + std::to_string(getpid()) + "-" +
              std::to_string(counter()++)) {}
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
};

inline std::string LabBinary(const std::string& name) {
  return std::string(TV_BINARY_DIR) + "/lab/speedtest/" + name;
}

}  // namespace tv::lab
