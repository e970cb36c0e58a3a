#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "kit/clock.h"

namespace tv::logger {

std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::kEmerg:
      return "EMERG:";
    case Level::kAlert:
      return "ALERT:";
    case Level::kCrit:
      return "CRIT:";
    case Level::kErr:
      return "ERROR:";
    case Level::kWarning:
      return "WARNING:";
    case Level::kNotice:
      return "NOTICE:";
    case Level::kInfo:
      return "INFO:";
    case Level::kDebug:
      return "DEBUG:";
  }
  return "INFO:";
}

std::string Rfc3339(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[40];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char zone[40];
  snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + zone;
}

namespace {

// C0 controls but the tab, DEL, and the C1 controls in their UTF-8 form (C2 80 to C2 9F).
size_t ControlLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if ((c < 0x20 && c != '\t') || c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
      static_cast<unsigned char>(s[i + 1]) >= 0x80)
    return 2;
  return 0;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < message.size();) {
    size_t n = ControlLength(message, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(message, run, i - run);
    unsigned char c = static_cast<unsigned char>(message[i + n - 1]);
    if (n == 1 && c == '\n') {
      out += "\\n";
    } else if (n == 1 && c == '\r') {
      out += "\\r";
    } else {
      out += n == 1 ? "\\x" : "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    i += n;
    run = i;
  }
  out.append(message, run, std::string_view::npos);
}

std::string FormatLine(Level level, std::string_view message) {
  std::string line = Rfc3339(SystemClock().Now());
  line += ' ';
  line += LevelWord(level);
  line += ' ';
  AppendEscaped(line, message);
  line += '\n';
  return line;
}

tv::Error StdOutLogger::Log(Level level, std::string_view message) {
  if (priority_ < static_cast<int>(level)) return {};
  std::string line = FormatLine(level, message);
  // One write per line: lines from different tasks never interleave in an appended file.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewError(std::string("write: ") + std::strerror(errno));
    }
    off += size_t(n);
  }
  return {};
}

namespace {
// A mutex rather than std::atomic<std::shared_ptr>: this library's version of the latter reads
// the pointer under a lock it releases without ordering, a race to ThreadSanitizer when a
// background task logs while the logger is swapped.
struct LoggerSlot {
  std::mutex mu;
  std::shared_ptr<Logger> logger = std::make_shared<StdOutLogger>(7);
};
LoggerSlot& Slot() {
  static LoggerSlot slot;
  return slot;
}
}  // namespace

std::shared_ptr<Logger> Active() {
  LoggerSlot& slot = Slot();
  std::lock_guard l(slot.mu);
  return slot.logger;
}

void SetActive(std::shared_ptr<Logger> next) {
  LoggerSlot& slot = Slot();
  std::shared_ptr<Logger> prev;
  {
    std::lock_guard l(slot.mu);
    prev = std::exchange(slot.logger, std::move(next));
  }
  if (prev) prev->Close();
}

void PanicText(const std::string& text) {
  Active()->Emerg(text);
  std::string line = "panic: " + text + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  std::_Exit(2);
}

}  // namespace tv::logger
