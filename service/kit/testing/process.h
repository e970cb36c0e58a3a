// For tests: programs the tests start (fake servers, reference tools) and what they print, and
// the reader of the service's token pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tv::testkit {

// A program started for a test, its standard output on a pipe the test reads line by line,
// its standard error appended to a file (or left as the test's own). Stopped by its process id
// (SIGKILL at the end unless the test stopped it), never by name.
class TestProcess {
 public:
  TestProcess() = default;
  ~TestProcess() { Stop(); }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  // Starts `argv` (looked up on PATH); false when it cannot start.
  bool Start(const std::vector<std::string>& argv, const std::string& stderr_file = "");
  // The next line of its standard output without the line feed; nullopt at its end or when
  // none comes within `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The port a test server reports on its first line, as "<port>" or "LISTEN <port>"; 0 when
  // the line is something else or does not come.
  int ReadPort(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends `signal` and waits for the process to end.
  void Stop(int signal = 9 /* SIGKILL */);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// What a shell line printed on its standard output, and its exit status (-1 when it could not
// run or ended on a signal).
struct ToolOutput {
  int status = -1;
  std::string out;
};
ToolOutput RunTool(const std::string& shell_line);

// Connects to the token pipe at `socket_path` and reads it to its end, as the desktop
// application does; empty when nobody serves there.
std::string ReadPipe(const std::string& socket_path);

}  // namespace tv::testkit
