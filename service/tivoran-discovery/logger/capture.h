// For tests: a discovery logger that keeps every line, at every level.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/testing/line_log.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::logger {

class CaptureLogger : public DiscoveryLogger {
 public:
  void Debug(std::string_view m) override { Add("DEBUG", m); }
  void Error(std::string_view m) override { Add("ERROR", m); }
  void Info(std::string_view m) override { Add("INFO", m); }
  void Trace(std::string_view m) override { Add("TRACE", m); }
  void Warn(std::string_view m) override { Add("WARN", m); }
  bool Enabled(Level) const override { return true; }

  // Each line as "<LEVEL> <message>".
  std::vector<std::string> Lines() const { return lines_.Lines(); }
  // True when some line is exactly `line`.
  bool Has(const std::string& line) const { return lines_.HasLine(line); }
  // The lines, each followed by a line feed.
  std::string All() const { return lines_.All(); }

 private:
  void Add(const char* level, std::string_view m) {
    lines_.Add(std::string(level) + " " + std::string(m));
  }
  testkit::LineLog lines_;
};

// Installs a CaptureLogger for the life of the object, then the default logger again.
class ScopedCapture {
 public:
  ScopedCapture() : logger_(std::make_shared<CaptureLogger>()) { SetLogger(logger_); }
  ~ScopedCapture() { SetLogger(std::make_shared<DefaultDiscoveryLogger>()); }
  CaptureLogger& operator*() { return *logger_; }
  CaptureLogger* operator->() { return logger_.get(); }

 private:
  std::shared_ptr<CaptureLogger> logger_;
};

}  // namespace tv::discovery::logger
