// For tests: the lab's fake gateway console (lab/gateway/fake_console.py) on 127.0.0.1 and a
// port of its own, with a self-signed certificate made for the run. Its mode (normal, slow:S,
// error, status:N, huge, invalid, silent) is switched through its control file.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tv::util::testing {

class FakeConsole {
 public:
  // `cert` and `key` (PEM files) replace the self-signed certificate, for a server that a
  // verifying client must accept.
  explicit FakeConsole(std::string data = std::string(TV_SOURCE_DIR) + "/lab/gateway/console.json",
                       std::string cert = "", std::string key = "") {
    char tmpl[] = "/tmp/tv-console-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    if (cert.empty()) {
      cert = dir_ + "/cert.pem";
      key = dir_ + "/key.pem";
      std::string cmd = "cd " + dir_ +
                        " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=console "
                        "-keyout key.pem -out cert.pem 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) return;
    }
    int out[2];
    if (pipe(out) != 0) return;
    std::string script = std::string(TV_SOURCE_DIR) + "/lab/gateway/fake_console.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), "--port", "0", "--cert", cert.c_str(), "--key",
             key.c_str(), "--data", data.c_str(), "--control", Control().c_str(), "--log",
             Log().c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) fclose(f);
  }
  ~FakeConsole() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  void SetMode(const std::string& mode) { std::ofstream(Control()) << mode << "\n"; }
  // One JSON line per request: {"server", "client", "path", "mode"}.
  std::string Requests() const {
    std::ifstream in(Log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string Control() const { return dir_ + "/mode"; }
  std::string Log() const { return dir_ + "/requests.log"; }

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tv::util::testing
