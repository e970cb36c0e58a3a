// A logger that keeps every line, for tests that check what was (or was not) logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/logger/log.h"
#include "kit/testing/line_log.h"

namespace tv::logger {

class CaptureLogger : public Logger {
 public:
  tv::Error Log(Level level, std::string_view message) override {
    lines_.Add(std::string(LevelWord(level)) + " " + std::string(message));
    return {};
  }
  tv::Error Close() override { return {}; }
  // Each line as "<LEVEL:> <message>".
  std::vector<std::string> Lines() const { return lines_.Lines(); }
  void Clear() { lines_.Clear(); }
  // All lines, each followed by a line feed.
  std::string All() const { return lines_.All(); }

 private:
  testkit::LineLog lines_;
};

// A log argument that counts how often it is formatted: a line dropped below the level
// must not format its arguments.
struct Counted {
  int* formatted;
  std::string String() const {
    ++*formatted;
    return "counted";
  }
};

}  // namespace tv::logger
