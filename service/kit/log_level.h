// The levels of the service's loggers (syslog severities) and the line-writing rule they share.
#pragma once

#include <string_view>
#include <type_traits>

#include "kit/format.h"

namespace tv {

// A line is written when the logger's priority is at least the level.
enum class LogLevel : int {
  kEmerg = 0,
  kAlert = 1,
  kCrit = 2,
  kErr = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7
};

// "EMERG:", "ERROR:", ...
inline std::string_view LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kEmerg:
      return "EMERG:";
    case LogLevel::kAlert:
      return "ALERT:";
    case LogLevel::kCrit:
      return "CRIT:";
    case LogLevel::kErr:
      return "ERROR:";
    case LogLevel::kWarning:
      return "WARNING:";
    case LogLevel::kNotice:
      return "NOTICE:";
    case LogLevel::kInfo:
      return "INFO:";
    case LogLevel::kDebug:
      return "DEBUG:";
  }
  return "INFO:";
}

// Formats the line (`format()`) and hands it to `logger` only when the logger keeps lines of
// `level`: a line that would be dropped costs no formatting. `logger` has Enabled(level) and
// Log(level, text); what Log returns is not looked at, since a line that cannot be written has
// nowhere else to be reported.
template <class Logger, class Format>
void WriteIfEnabled(Logger& logger, LogLevel level, Format&& format) {
  if (!logger.Enabled(level)) return;
  if constexpr (std::is_void_v<decltype(logger.Log(level, format()))>) {
    logger.Log(level, format());
  } else {
    (void)logger.Log(level, format());
  }
}

// The levelled calls of a logging library, one object a level: LogPrint joins its arguments as
// Sprint does, LogPrintf formats as Sprintf does, either only when the library's current
// logger, `Current()`, keeps lines of `L`.
template <LogLevel L, auto Current>
struct LogPrint {
  template <class... A>
  void operator()(const A&... a) const {
    WriteIfEnabled(*Current(), L, [&] { return Sprint(a...); });
  }
};
template <LogLevel L, auto Current>
struct LogPrintf {
  template <class... A>
  void operator()(std::string_view format, const A&... a) const {
    WriteIfEnabled(*Current(), L, [&] { return Sprintf(format, a...); });
  }
};

}  // namespace tv
