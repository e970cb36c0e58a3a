// For tests: a peer-link logger that keeps every line, installed for the life of the object.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/testing/line_log.h"
#include "peer-link/logger/log.h"

namespace tv::peerlink::logger {

class CaptureLogger : public PeerLinkLogger {
 public:
  void Log(Level level, std::string_view message) override {
    lines_.Add(std::string(LevelWord(level)) + " " + std::string(message));
    messages_.Add(std::string(message));
  }
  bool Enabled(Level) const override { return true; }
  // Each line as "<LEVEL:> <message>".
  std::vector<std::string> Lines() const { return lines_.Lines(); }
  // Each message alone.
  std::vector<std::string> Messages() const { return messages_.Lines(); }
  // All lines, each followed by a line feed.
  std::string All() const { return lines_.All(); }
  bool Has(std::string_view text) const { return lines_.Contains(text); }
  void Clear() {
    lines_.Clear();
    messages_.Clear();
  }

 private:
  testkit::LineLog lines_, messages_;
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
