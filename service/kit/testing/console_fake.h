// For tests: the lab's fake gateway console (lab/gateway/fake_console.py) on 127.0.0.1 and a
// port of its own, with a self-signed certificate made for the run. Its mode (normal, slow:S,
// error, status:N, huge, invalid, silent) is switched through its control file.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "kit/files.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::util::testing {

class FakeConsole {
 public:
  // `cert` and `key` (PEM files) replace the self-signed certificate, for a server that a
  // verifying client must accept.
  explicit FakeConsole(std::string data = std::string(TV_SOURCE_DIR) + "/lab/gateway/console.json",
                       std::string cert = "", std::string key = "") {
    if (cert.empty()) {
      cert = dir_ + "/cert.pem";
      key = dir_ + "/key.pem";
      std::string cmd = "cd " + dir_ +
                        " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=console "
                        "-keyout key.pem -out cert.pem 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) return;
    }
    if (!server_.Start({"python3", std::string(TV_SOURCE_DIR) + "/lab/gateway/fake_console.py",
                        "--port", "0", "--cert", cert, "--key", key, "--data", data, "--control",
                        Control(), "--log", Log()}))
      return;
    port_ = server_.ReadPort();
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  void SetMode(const std::string& mode) { std::ofstream(Control()) << mode << "\n"; }
  // One JSON line per request: {"server", "client", "path", "mode"}.
  std::string Requests() const { return ReadFile(Log()).value_or(""); }

 private:
  std::string Control() const { return dir_ + "/mode"; }
  std::string Log() const { return dir_ + "/requests.log"; }

  testkit::TempDir tmp_{"tv-console"};
  std::string dir_ = tmp_.path();
  testkit::TestProcess server_;
  int port_ = 0;
};

}  // namespace tv::util::testing
