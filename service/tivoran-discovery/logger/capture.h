// For tests: a discovery logger that keeps every line, at every level.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  // True when some line is exactly `line`.
  bool Has(const std::string& line) {
    std::lock_guard l(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The lines, each followed by a line feed.
  std::string All() {
    std::lock_guard l(mu_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  void Add(const char* level, std::string_view m) {
    std::lock_guard l(mu_);
    lines_.push_back(std::string(level) + " " + std::string(m));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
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
