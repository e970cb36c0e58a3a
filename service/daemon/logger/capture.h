// A logger that keeps every line, for tests that check what was (or was not) logged.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/logger/log.h"

namespace tv::logger {

class CaptureLogger : public Logger {
 public:
  tv::Error Log(Level level, std::string_view message) override {
    std::lock_guard l(mu_);
    lines_.push_back(std::string(LevelWord(level)) + " " + std::string(message));
    return {};
  }
  tv::Error Close() override { return {}; }
  // Each line as "<LEVEL:> <message>".
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    lines_.clear();
  }
  // All lines, each followed by a line feed.
  std::string All() {
    std::lock_guard l(mu_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tv::logger
