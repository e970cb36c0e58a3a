// What a test can see of its own process from /proc: its threads and its TCP connections, to check
// that work which has ended left no task and no connection behind.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "kit/context.h"
#include "kit/testing/wait.h"

namespace tv::lab {

// Threads of this process.
inline int ThreadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// Threads of this process at rest: the clock's own task, which starts on first use and stays, is
// started first, so that a count taken later compares with this one.
inline int RestingThreadCount() {
  (void)Sleep(Context::Background(), std::chrono::milliseconds(1));
  return ThreadCount();
}

// Established IPv4 connections of this network namespace towards `port`.
inline int EstablishedTo(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    auto colon = remote.find(':');
    if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port &&
        state == "01")
      ++n;
  }
  return n;
}

// Polls `done` for up to `limit` of real time.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  return testkit::WaitUntil(done, limit);
}

}  // namespace tv::lab
