// For the black-box suites: the service program run as a process of its own on loopback, with
// its own socket folder, port and log, and raw HTTP requests and answers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/files.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::apitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program as shipped, and the test build with the frame hook.
inline const std::string kShippedDaemon = std::string(TV_BINARY_DIR) + "/service/daemon/daemon";
inline const std::string kDaemonWithHooks =
    std::string(TV_BINARY_DIR) + "/service/daemon/daemon_with_test_hooks";

inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  // Long enough for a password's key derivation, or a service working through thousands of
  // connections, under a sanitizer on a loaded machine; short of the service's 60 s idle limit.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

inline void SendAll(int fd, const std::string& s) {
  for (size_t off = 0; off < s.size();) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

inline std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

using testkit::ReadPipe;

struct ServerOptions {
  bool console_user = true;
  std::string socket;  // empty: a fresh one in the temporary folder
  std::string program = kDaemonWithHooks;
  // Further settings of the service's environment.
  std::vector<std::pair<std::string, std::string>> env = {};
};

// One server process with its own socket folder, port, FIFO and log.
class Server {
 public:
  explicit Server(ServerOptions o = {}) {
    socket_ = o.socket.empty() ? dir_ + "/run/auth.sock" : o.socket;
    fifo_ = dir_ + "/frames";
    program_ = o.program;
    log_ = dir_ + "/server.log";
    pid_ = fork();
    if (pid_ == 0) {
      setenv("BASE", dir_.c_str(), 1);  // service.json and the log file stay in the folder
      setenv("TIVORAN_AUTH_SOCKET", socket_.c_str(), 1);
      // The system picks the port; the service's log line names it.
      setenv("API_PORT", "0", 1);
      setenv("TIVORAN_SEAT_FILE", (dir_ + "/no-seat").c_str(), 1);
      if (o.console_user) {
        setenv("TIVORAN_CONSOLE_UID", std::to_string(getuid()).c_str(), 1);
      } else {
        unsetenv("TIVORAN_CONSOLE_UID");
      }
      setenv("TIVORAN_TEST_FRAME_FIFO", fifo_.c_str(), 1);
      // Outside the lab: no default route, so the service asks no gateway of this machine.
      setenv("TIVORAN_WINCMD_FIXTURES", TV_SOURCE_DIR "/tests/interfaces/offline", 1);
      // The probes' outside addresses on loopback: no request here may reach past the machine.
      setenv("TIVORAN_PING_INTERNET_TARGET", "127.0.0.1", 1);
      setenv("TIVORAN_DNS_CHECK_RESOLVERS", "127.0.0.1:9", 1);
      setenv("TIVORAN_DNS_CHECK_TCP_TARGET", "127.0.0.1:9", 1);
      setenv("TIVORAN_WIFI_WORLD", TV_SOURCE_DIR "/lab/wifi/world.json", 1);
      for (const auto& [name, value] : o.env) setenv(name.c_str(), value.c_str(), 1);
      int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(o.program.c_str(), o.program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Server() {
    kill(pid_, SIGTERM);
    if (!testkit::WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 3s)) {
      ADD_FAILURE() << "server did not stop within 3 s of SIGTERM";
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads the token from the pipe and waits for the port; false when either never comes.
  bool WaitReady() {
    return testkit::WaitUntil([&] {
      if (token_.empty()) token_ = ReadPipe(socket_);
      if (port_ == 0) port_ = ListeningPort();
      // The test build makes its FIFO before the listener starts.
      return !token_.empty() && port_ != 0 && (program_ != kDaemonWithHooks || fs::exists(fifo_));
    });
  }

  // The port the service's log says it listens on; 0 before that line (or without it).
  int ListeningPort() const {
    const std::string line = "API listening on 127.0.0.1:";
    std::string log = Log();
    size_t at = log.find(line);
    if (at == std::string::npos) return 0;
    return std::atoi(log.c_str() + at + line.size());
  }

  // One request on its own connection; the whole answer up to the server's close.
  std::string Exchange(const std::string& request) const {
    int fd = Connect(port_);
    if (fd < 0) return "<no connection>";
    SendAll(fd, Expand(request));
    std::string out = ReadToEnd(fd);
    close(fd);
    return out;
  }

  std::string Expand(const std::string& s) const {
    return Replace(Replace(s, "{T}", token_), "{P}", std::to_string(port_));
  }

  void Inject(const std::string& line) const {
    int fd = open(fifo_.c_str(), O_WRONLY);
    std::string l = line + "\n";
    (void)!write(fd, l.data(), l.size());
    close(fd);
  }

  // What the service wrote: its console output and its log file.
  std::string Log() const {
    std::string text;
    for (const std::string& path : {log_, dir_ + "/tivoran-desktop.log"})
      text += tv::ReadFile(path).value_or("");
    return text;
  }

  // Waits until the log holds `text` at least `count` times.
  bool WaitForLog(const std::string& text, int count,
                  std::chrono::milliseconds limit = 5000ms) const {
    return testkit::WaitUntil(
        [&] {
          std::string log = Log();
          int n = 0;
          for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size())
            ++n;
          return n >= count;
        },
        limit);
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The service's base folder.
  const std::string& dir() const { return dir_; }
  const std::string& token() const { return token_; }
  const std::string& socket() const { return socket_; }
  const std::string& fifo() const { return fifo_; }

  // Whether the process still runs (false once it ended on its own).
  bool Alive() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }
  // File handles the process holds.
  size_t OpenFiles() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }
  // Resident memory of the process in KiB (0 once it is gone).
  long RssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }

 private:
  testkit::TempDir tmp_{"tv-api-bb"};
  std::string dir_ = tmp_.path();
  std::string socket_, fifo_, log_, token_, program_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A request: method, target, then header lines; the request asks for the connection to
// close ("close" joins a Connection line of its own, else comes last).
inline std::string Req(const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers) {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  bool joined = false;
  for (const auto& h : headers) {
    bool connection = h.rfind("Connection:", 0) == 0;
    r += h + (connection ? ", close" : "") + "\r\n";
    joined |= connection;
  }
  return r + (joined ? "" : "Connection: close\r\n") + "\r\n";
}

// An answer: status line, then header lines; Connection and Content-Length close the head.
inline std::string Resp(const std::string& status, const std::vector<std::string>& headers,
                        const std::string& body = "") {
  std::string r = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  return r + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

}  // namespace tv::apitest
