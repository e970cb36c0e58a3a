// Logging of the peer-link library. The library writes every line through the logger its user
// installs with SetLogger: the service installs its adapter (service_adapter.h), so the lines
// share the service's format, levels and log file; until then they go to standard error. Never
// pass a secret, a password or key material to these functions.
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
template <class Format>
void WriteIfEnabled(Level level, Format&& format) {
  tv::WriteIfEnabled(*Logger(), level, std::forward<Format>(format));
}
[[noreturn]] void PanicText(const std::string& text);
}  // namespace logdetail

template <class... A>
void Emerg(const A&... a) {
  logdetail::WriteIfEnabled(Level::kEmerg, [&] { return Sprint(a...); });
}
template <class... A>
void Error(const A&... a) {
  logdetail::WriteIfEnabled(Level::kErr, [&] { return Sprint(a...); });
}
template <class... A>
void Warning(const A&... a) {
  logdetail::WriteIfEnabled(Level::kWarning, [&] { return Sprint(a...); });
}
template <class... A>
void Notice(const A&... a) {
  logdetail::WriteIfEnabled(Level::kNotice, [&] { return Sprint(a...); });
}
template <class... A>
void Info(const A&... a) {
  logdetail::WriteIfEnabled(Level::kInfo, [&] { return Sprint(a...); });
}
template <class... A>
void Debug(const A&... a) {
  logdetail::WriteIfEnabled(Level::kDebug, [&] { return Sprint(a...); });
}
template <class... A>
void Errorf(std::string_view f, const A&... a) {
  logdetail::WriteIfEnabled(Level::kErr, [&] { return Sprintf(f, a...); });
}
template <class... A>
void Warningf(std::string_view f, const A&... a) {
  logdetail::WriteIfEnabled(Level::kWarning, [&] { return Sprintf(f, a...); });
}
template <class... A>
void Noticef(std::string_view f, const A&... a) {
  logdetail::WriteIfEnabled(Level::kNotice, [&] { return Sprintf(f, a...); });
}
template <class... A>
void Infof(std::string_view f, const A&... a) {
  logdetail::WriteIfEnabled(Level::kInfo, [&] { return Sprintf(f, a...); });
}
template <class... A>
void Debugf(std::string_view f, const A&... a) {
  logdetail::WriteIfEnabled(Level::kDebug, [&] { return Sprintf(f, a...); });
}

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
