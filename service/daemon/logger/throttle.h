// Rate limit for lines that outside programs can cause at will (refused or malformed requests):
// a flood of them must not fill the disk or bury the lines that matter.
//
//   static logger::Throttle refusals("refused API requests");
//   if (refusals.Allow()) logger::Warningf("Rejected request ...", ...);
//
// Up to `burst` lines pass in each window; the rest are counted, and once the window ends one
// warning "<n> similar lines suppressed (<what>)" reports them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kit/clock.h"

namespace tv::logger {

class Throttle {
 public:
  explicit Throttle(std::string what, int burst = 20, Duration window = std::chrono::seconds(5),
                    Clock& clock = SystemClock());
  // Writes the count of lines suppressed and not yet reported.
  ~Throttle();
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // True when the caller may write its line now; false when the line is counted instead.
  bool Allow();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// The same line over and over (a loop that fails alike each second): a message text seen more
// than `burst` times in a window passes one Throttle of its own, whose count names the text.
// At most `max_texts` texts are followed at once: a new one takes the place of the text seen
// longest ago, whose count is written then.
class RepeatedLines {
 public:
  explicit RepeatedLines(int burst = 10, Duration window = std::chrono::seconds(60),
                         Clock& clock = SystemClock(), size_t max_texts = 256);
  ~RepeatedLines();
  RepeatedLines(const RepeatedLines&) = delete;
  RepeatedLines& operator=(const RepeatedLines&) = delete;

  // True when a line with this message may be written now.
  bool Allow(std::string_view message);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tv::logger
