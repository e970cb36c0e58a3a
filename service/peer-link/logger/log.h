// Logging of the peer-link library. The library writes every line through the logger its user
// installs with SetLogger: the service installs its own adapter (in service/daemon/logger), so the
// lines share the service's format, levels and log file; until then they go to standard error.
// Never pass a secret, a password or key material to these functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kit/format.h"
#include "kit/log_level.h"

namespace tv::peerlink::logger {

// Syslog severities, as the service's logger has them.
using Level = LogLevel;

class PeerLinkLogger {
 public:
  virtual ~PeerLinkLogger() = default;
  virtual void Log(Level level, std::string_view message) = 0;
  // False when a line of `level` would be dropped: the functions below then skip formatting.
  virtual bool Enabled(Level level) const = 0;
};

// Writes "<LEVEL:> <message>\n" with control characters escaped to the standard error, every
// level.
class StderrLogger : public PeerLinkLogger {
 public:
  void Log(Level level, std::string_view message) override;
  bool Enabled(Level) const override { return true; }
};

// The current logger; never null.
std::shared_ptr<PeerLinkLogger> Logger();
// Makes `next` the current logger (null: the standard-error logger again).
void SetLogger(std::shared_ptr<PeerLinkLogger> next);

// "EMERG:", "ERROR:", ...
using tv::LevelWord;

namespace logdetail {
[[noreturn]] void PanicText(const std::string& text);
}  // namespace logdetail

// Error(...), Errorf(format, ...) and so on: a line the current logger drops costs no formatting.
inline constexpr LogPrint<Level::kEmerg, &Logger> Emerg{};
inline constexpr LogPrint<Level::kErr, &Logger> Error{};
inline constexpr LogPrint<Level::kWarning, &Logger> Warning{};
inline constexpr LogPrint<Level::kNotice, &Logger> Notice{};
inline constexpr LogPrint<Level::kInfo, &Logger> Info{};
inline constexpr LogPrint<Level::kDebug, &Logger> Debug{};
inline constexpr LogPrintf<Level::kErr, &Logger> Errorf{};
inline constexpr LogPrintf<Level::kWarning, &Logger> Warningf{};
inline constexpr LogPrintf<Level::kNotice, &Logger> Noticef{};
inline constexpr LogPrintf<Level::kInfo, &Logger> Infof{};
inline constexpr LogPrintf<Level::kDebug, &Logger> Debugf{};

// Logs the text at emergency level, then ends the process abnormally with that text.
template <class... A>
[[noreturn]] void Panic(const A&... a) {
  logdetail::PanicText(Sprint(a...));
}
template <class... A>
[[noreturn]] void Panicf(std::string_view f, const A&... a) {
  logdetail::PanicText(Sprintf(f, a...));
}

}  // namespace tv::peerlink::logger
