// The discovery module's own levelled logger. Every line the module writes goes through the
// replaceable process-wide Logger(): by default a plain logger writing to the standard error the
// process started with, at the level named by TIVORAN_DISCOVERY_LOG_LEVEL; once the service
// has started it installs its adapter (service/daemon/logger/discovery_adapter.h) and the lines go
// to the service's log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kit/format.h"

namespace tv::discovery::logger {

// Thresholds of the default logger: a line is written when Loglevel() is at least its level.
enum Level : int { kSilent = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

class DiscoveryLogger {
 public:
  virtual ~DiscoveryLogger() = default;

  virtual void Debug(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual void Info(std::string_view message) = 0;
  virtual void Trace(std::string_view message) = 0;
  virtual void Warn(std::string_view message) = 0;

  // False when a line of this level would be dropped; the printf-style forms then skip the
  // formatting (lookups on hot paths log misses at trace level).
  virtual bool Enabled(Level level) const = 0;

  template <class... A>
  void Debugf(std::string_view format, const A&... a) {
    if (Enabled(kDebug)) Debug(Sprintf(format, a...));
  }
  template <class... A>
  void Errorf(std::string_view format, const A&... a) {
    if (Enabled(kError)) Error(Sprintf(format, a...));
  }
  template <class... A>
  void Infof(std::string_view format, const A&... a) {
    if (Enabled(kInfo)) Info(Sprintf(format, a...));
  }
  template <class... A>
  void Tracef(std::string_view format, const A&... a) {
    if (Enabled(kTrace)) Trace(Sprintf(format, a...));
  }
  template <class... A>
  void Warnf(std::string_view format, const A&... a) {
    if (Enabled(kWarn)) Warn(Sprintf(format, a...));
  }
};

// Writes "<yyyy/mm/dd hh:mm:ss>  <LEVEL>: <message>\n" in local time to the original standard
// error when Loglevel() reaches the line's level.
class DefaultDiscoveryLogger : public DiscoveryLogger {
 public:
  void Debug(std::string_view message) override;
  void Error(std::string_view message) override;
  void Info(std::string_view message) override;
  void Trace(std::string_view message) override;
  void Warn(std::string_view message) override;
  bool Enabled(Level level) const override;
};

// The current logger. Never null.
DiscoveryLogger& Logger();
// Replaces the current logger; every later line of the module goes to `next`. Loggers that
// were installed are kept alive for the rest of the process, since a task may still be using
// the one it fetched.
void SetLogger(std::shared_ptr<DiscoveryLogger> next);

// The default logger's threshold (0 silent ... 5 trace).
int Loglevel();
void SetLoglevel(int level);
// The level named by an exact word: "silent", "error", "warn", "info", "debug", "trace".
// Anything else gives -1.
int ParseLoglevel(std::string_view word);

// The module's start: reads TIVORAN_DISCOVERY_LOG_LEVEL (a known word sets Loglevel, anything
// else leaves 3) and installs a DefaultDiscoveryLogger. Runs once on its own before main; may
// be run again (tests).
void InitFromEnvironment();

// The descriptor of the standard error the process had when it started (a duplicate taken
// before the service can point descriptor 2 at its log file).
int OriginalStderr();

// The default logger's line for `message` at `level`, with the current local time.
std::string FormatLine(Level level, std::string_view message);

}  // namespace tv::discovery::logger
