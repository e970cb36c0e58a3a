// For tests: a peer-link logger that keeps every line, installed for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "peer-link/logger/log.h"

namespace tv::peerlink::logger {

class CaptureLogger : public PeerLinkLogger {
 public:
  void Log(Level level, std::string_view message) override {
    std::lock_guard l(mu_);
    lines_.push_back(std::string(LevelWord(level)) + " " + std::string(message));
    messages_.emplace_back(message);
  }
  bool Enabled(Level) const override { return true; }
  // Each line as "<LEVEL:> <message>".
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  // Each message alone.
  std::vector<std::string> Messages() {
    std::lock_guard l(mu_);
    return messages_;
  }
  // All lines, each followed by a line feed.
  std::string All() {
    std::lock_guard l(mu_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }
  bool Has(std::string_view text) {
    std::lock_guard l(mu_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard l(mu_);
    lines_.clear();
    messages_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_, messages_;
};

// Installs `logger` and puts the one before back at the end of the scope.
class ScopedLogger {
 public:
  explicit ScopedLogger(std::shared_ptr<PeerLinkLogger> logger) : previous_(Logger()) {
    SetLogger(std::move(logger));
  }
  ~ScopedLogger() { SetLogger(previous_); }
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  std::shared_ptr<PeerLinkLogger> previous_;
};

}  // namespace tv::peerlink::logger
