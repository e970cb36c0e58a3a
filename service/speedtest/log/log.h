// The speed-test module's own debug logging: one switch, three loggers and category flags that
// code reads before it logs. Everything is off at start; the service never turns it on.
#pragma once

#include <string>
#include <string_view>

#include "kit/format.h"

namespace tv::speedtest::log {

// A logger writes one line per message: prefix, time of day (while enabled), message.
class Logger {
 public:
  void Print(std::string_view message) const;
  template <class... A>
  void Printf(std::string_view fmt, const A&... a) const {
    Print(Sprintf(fmt, a...));
  }
  // Writes the message, then ends the process with exit code 1.
  [[noreturn]] void Fatal(std::string_view message) const;

  // Reconfigures the logger: fd < 0 discards everything.
  void Configure(int fd, std::string prefix, bool with_time);

 private:
  int fd_ = -1;
  std::string prefix_;
  bool with_time_ = false;
};

extern Logger I;
extern Logger W;
extern Logger fatal;

// Category flags, read before logging a message of that category.
extern bool API_DIR, API_GENERAL, HTTP, TCP, CLI, CLI_PERF, EVAL, SPEEDTEST, SERVER, MDNS;

// Turns the module's debug logging on or off; `prefix` leads the loggers' prefixes when on.
// Sets every category flag except TCP. Called at start only, before any request runs.
void SetDebugLogEnabled(bool enabled, std::string_view prefix);
bool IsDebugLogEnabled();

}  // namespace tv::speedtest::log
