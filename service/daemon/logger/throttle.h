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

#include "kit/clock.h"

namespace tv::logger {

class Throttle {
 public:
  explicit Throttle(std::string what, int burst = 20, Duration window = std::chrono::seconds(5),
                    Clock& clock = SystemClock());
  ~Throttle();
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // True when the caller may write its line now; false when the line is counted instead.
  bool Allow();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace tv::logger
