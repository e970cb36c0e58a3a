// Starts a lab fake as a child process, learns its port from its "LISTEN <port>" line, and stops
// it by its process id when the test is done; the record files of the fakes.
#pragma once

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/json.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"
#include "record.h"

namespace tv::lab {

class FakeProcess {
 public:
  // Starts `program` with `args`; false when it did not report a port.
  bool Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.Start(argv)) return false;
    port_ = process_.ReadPort();
    return port_ != 0;
  }

  // SIGTERM: a fake ends its records before it goes.
  void Stop() { process_.Stop(SIGTERM); }

  int port() const { return port_; }
  std::string Url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  testkit::TestProcess process_;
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

// A record file in a temporary folder of its own, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& name) : dir_("tv-" + name), path_(dir_ / name) {}
  const std::string& path() const { return path_; }

 private:
  testkit::TempDir dir_;
  std::string path_;
};

inline std::string LabBinary(const std::string& name) {
  return std::string(TV_BINARY_DIR) + "/lab/speedtest/" + name;
}

}  // namespace tv::lab
