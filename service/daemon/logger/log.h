// The process-wide levelled logger. Every part of the service logs through the package-level
// functions below; a line is "<RFC 3339 local time> <LEVEL:> <message>\n", written with one
// write to the current standard error (which the log file replaces once it is open).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kit/clock.h"
#include "kit/error.h"
#include "kit/format.h"
#include "kit/log_level.h"
#include "kit/strings.h"

namespace tv::logger {

// Syslog severities; a line is written when the logger's priority is at least the level.
using Level = LogLevel;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual tv::Error Log(Level level, std::string_view message) = 0;
  virtual tv::Error Close() = 0;
  // False when a line of `level` would be dropped; the package functions below then skip the
  // formatting of its text.
  virtual bool Enabled(Level) const { return true; }

  tv::Error Emerg(std::string_view m) { return Log(Level::kEmerg, m); }
  tv::Error Alert(std::string_view m) { return Log(Level::kAlert, m); }
  tv::Error Crit(std::string_view m) { return Log(Level::kCrit, m); }
  tv::Error Err(std::string_view m) { return Log(Level::kErr, m); }
  tv::Error Warning(std::string_view m) { return Log(Level::kWarning, m); }
  tv::Error Notice(std::string_view m) { return Log(Level::kNotice, m); }
  tv::Error Info(std::string_view m) { return Log(Level::kInfo, m); }
  tv::Error Debug(std::string_view m) { return Log(Level::kDebug, m); }
};

// Writes lines at or above its priority to file descriptor 2.
class StdOutLogger : public Logger {
 public:
  explicit StdOutLogger(int priority) : priority_(priority) {}
  tv::Error Log(Level level, std::string_view message) override;
  tv::Error Close() override { return {}; }
  bool Enabled(Level level) const override { return priority_ >= static_cast<int>(level); }
  int priority() const { return priority_; }

 private:
  int priority_;
};

// The line as written: time stamp, level word, message, line feed. Control characters of the
// message are escaped (line feed as \n, carriage return as \r, others as \xHH or \u00HH), so
// no text from outside can end a line early and forge the next one.
std::string FormatLine(Level level, std::string_view message);
// The kit's escaping of control characters, as FormatLine applies it.
using tv::AppendEscaped;
// "EMERG:", "ERROR:", ...
using tv::LevelWord;

// The current logger; a StdOutLogger with priority 7 until start-up installs its own.
std::shared_ptr<Logger> Active();
// Closes the current logger and installs `next`. Start-up only (and tests).
void SetActive(std::shared_ptr<Logger> next);

inline void Write(Level level, std::string_view message) {
  // A line that cannot be written has nowhere else to be reported.
  (void)Active()->Log(level, message);
}

template <class... A>
void Emerg(const A&... a) {
  Write(Level::kEmerg, Sprint(a...));
}
// Error(...), Errorf(format, ...) and so on: a line below the current logger's priority costs
// no formatting.
inline constexpr LogPrint<Level::kErr, &Active> Error{};
inline constexpr LogPrint<Level::kWarning, &Active> Warning{};
inline constexpr LogPrint<Level::kNotice, &Active> Notice{};
inline constexpr LogPrint<Level::kInfo, &Active> Info{};
inline constexpr LogPrint<Level::kDebug, &Active> Debug{};
inline constexpr LogPrintf<Level::kErr, &Active> Errorf{};
inline constexpr LogPrintf<Level::kWarning, &Active> Warningf{};
inline constexpr LogPrintf<Level::kNotice, &Active> Noticef{};
inline constexpr LogPrintf<Level::kInfo, &Active> Infof{};
inline constexpr LogPrintf<Level::kDebug, &Active> Debugf{};

// Logs the text at emergency level, then ends the process abnormally with that text.
[[noreturn]] void PanicText(const std::string& text);
template <class... A>
[[noreturn]] void Panic(const A&... a) {
  PanicText(Sprint(a...));
}
template <class... A>
[[noreturn]] void Panicf(std::string_view f, const A&... a) {
  PanicText(Sprintf(f, a...));
}

// RFC 3339 local time to the second with the zone offset ("Z" for a zero offset).
std::string Rfc3339(TimePoint t);

}  // namespace tv::logger
