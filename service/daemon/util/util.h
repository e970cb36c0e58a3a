// Small helpers of the service: expiry test, desktop-application check, series thinning.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/clock.h"

namespace tv::util {

// True when the clock is strictly past `expired_ms` (milliseconds since the Unix epoch) plus
// `additional`.
bool IsExpired(int64_t expired_ms, Duration additional, const Clock& clock = SystemClock());

// Asks the system whether the desktop application's process runs.
class AppProbe {
 public:
  virtual ~AppProbe() = default;
  virtual bool Running() = 0;
};

// The probe that asks PowerShell for the process "tivoran-desktop" (10 s limit). It runs when the
// command succeeds with no error output; a check killed at its limit counts as running.
class PowerShellAppProbe : public AppProbe {
 public:
  bool Running() override;
};

// Whether the desktop application runs, cached for APP_RUNNING_CHECK_SECONDS. The cache starts
// at construction as "running", so the first interval after the start asks nothing.
class AppRunningChecker {
 public:
  explicit AppRunningChecker(
      std::shared_ptr<AppProbe> probe = std::make_shared<PowerShellAppProbe>(),
      Clock& clock = SystemClock());
  bool Check();
  // When the cache began.
  TimePoint started() const { return started_; }

 private:
  std::shared_ptr<AppProbe> probe_;
  Clock& clock_;
  const TimePoint started_;
  std::mutex mu_;
  TimePoint last_check_;
  bool last_state_ = true;
};

// The process-wide checker, made while the program initialises.
AppRunningChecker& DefaultAppRunningChecker();
// AppRunningCheck of the process-wide checker.
bool AppRunningCheck();

// Thins `series` to between `new_len` and 2*new_len-1 values by averaging consecutive runs of
// len/new_len values (integer division, truncating). Shorter series come back unchanged, as does
// any series when `new_len` is not positive.
std::vector<int64_t> AggregateSeriesToPointNum(const std::vector<int64_t>& series, int64_t new_len);

// The prefix length of a subnet mask (dotted IPv4, or IPv4-mapped IPv6): 32 minus the position
// of its lowest set bit, so a mask with holes counts from there (255.0.255.0 gives 24); 0 for
// 0.0.0.0 and for text that is not an IPv4 address.
int SubnetMaskToCidr(const std::string& mask);
// The four bytes of an IPv4 address written dotted or as an IPv4-mapped IPv6 address; false
// for any other text.
bool ParseIPv4(const std::string& text, uint8_t out[4]);
// The address with 1 added to its last byte (255 wraps to 0 without carrying into the byte
// before); none when the text is not IPv4.
std::optional<std::string> NextIPv4(const std::string& text);
// Dotted text of four bytes.
std::string IPv4Text(const uint8_t a[4]);

}  // namespace tv::util
