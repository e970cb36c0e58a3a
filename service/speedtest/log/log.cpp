/*
 * Builds each log line in memory and sends it to a file descriptor. SetDebugLogEnabled gives the
 * three loggers their descriptor, prefix and time switch and sets category flags along with them;
 * Print works from that setup on each call. The loggers and flags are shared without a lock, so
 * the switch must not run while other threads log.
 */
#include "speedtest/log/log.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tv::speedtest::log {
namespace {
bool is_debug_log_enabled = false;

// "hh:mm:ss.ffffff " in local time.
std::string TimeOfDay() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld ", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(tv.tv_usec));
  return buf;
}

// Its instance is defined at the end of the file: objects of one source file are constructed in
// order, and the loggers must exist before they are configured.
struct Init {
  Init() { SetDebugLogEnabled(false, ""); }
};
}  // namespace

Logger I;
Logger W;
Logger fatal;
bool API_DIR = false, API_GENERAL = false, HTTP = false, TCP = false, CLI = false, CLI_PERF = false,
     EVAL = false, SPEEDTEST = false, SERVER = false, MDNS = false;

void Logger::Configure(int fd, std::string prefix, bool with_time) {
  fd_ = fd;
  prefix_ = std::move(prefix);
  with_time_ = with_time;
}

void Logger::Print(std::string_view message) const {
  if (fd_ < 0) return;
  std::string line = prefix_;
  if (with_time_) line += TimeOfDay();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  ssize_t ignored = ::write(fd_, line.data(), line.size());
  (void)ignored;
}

void Logger::Fatal(std::string_view message) const {
  Print(message);
  std::exit(1);
}

void SetDebugLogEnabled(bool enabled, std::string_view prefix) {
  is_debug_log_enabled = enabled;
  std::string p(prefix);
  if (enabled) {
    I.Configure(1, p + "I: ", true);
    W.Configure(1, p + "W: ", true);
    fatal.Configure(2, p + "E: ", true);
  } else {
    I.Configure(-1, "", false);
    W.Configure(-1, "", false);
    // With logging off, fatal still has stderr, so Fatal's message gets out before the exit.
    fatal.Configure(2, "", false);
  }
  API_DIR = API_GENERAL = HTTP = CLI = CLI_PERF = EVAL = SPEEDTEST = SERVER = MDNS = enabled;
}

bool IsDebugLogEnabled() {
  return is_debug_log_enabled;
}

// The module starts with its debug logging off.
static Init init;

}  // namespace tv::speedtest::log
