// What the speed-test benchmarks share: the lab's fake test server (lab/speedtest) they run
// against, the curl tool run against the same fake, and a meter of bytes, wall time and client CPU
// time (the fake's own CPU counts for neither side).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/testing/process.h"

namespace tv::lab {

// The fake test server as the benchmarks run it: the program and the port it reported.
struct BenchFake {
  testkit::TestProcess process;
  int port = 0;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// One fake test server (with a version, so uploads are raw) for the whole benchmark run; SIGTERM
// at the end, so that it ends its records before it goes.
inline BenchFake& BenchServer() {
  static BenchFake* p = [] {
    auto* f = new BenchFake;
    if (!f->process.Start(
            {std::string(TV_BINARY_DIR) + "/lab/speedtest/fake_testserver", "--version", "1.0"}))
      std::abort();
    f->port = f->process.ReadPort();
    if (f->port == 0) std::abort();
    std::atexit([] { BenchServer().process.Stop(SIGTERM); });
    return f;
  }();
  return *p;
}

inline double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time of this process so far, user and system.
inline double CpuSelf() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

inline double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Meter {
  double cpu = 0, wall = 0;
  int64_t bytes = 0;
  // Gbit/s and the CPU cores used per Gbit/s.
  void Report(benchmark::State& state) const {
    double gbps = static_cast<double>(bytes) * 8 / 1e9 / wall;
    state.counters["Gbit/s"] = gbps;
    state.counters["cores_per_Gbit/s"] = (cpu / wall) / gbps;
    state.SetBytesProcessed(bytes);
  }
};

// Runs the curl tool once, its output and messages discarded; adds its CPU time and the wall time.
inline void RunCurl(const std::vector<std::string>& args, Meter& m) {
  double t0 = MonotonicSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  m.wall += MonotonicSeconds() - t0;
  m.cpu += Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// A sparse file of `size` bytes for curl to upload (its reads come from memory); removed with the
// object.
class UploadFile {
 public:
  explicit UploadFile(int64_t size) : path_("/tmp/tv-bench-upload-" + std::to_string(getpid())) {
    int fd = open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0) std::abort();
    close(fd);
  }
  ~UploadFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tv::lab
