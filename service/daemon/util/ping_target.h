// The ping loop's records: a target the pages chose and one result of a pass.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "kit/json.h"

namespace tv::util {

struct PingTarget {
  std::string ID;       // the pages' identifier of the target
  std::string Name;     // shown in logs
  std::string IconUrl;  // carried for the pages only
  std::string PingUrl;  // a host name or an address in text form: what is pinged

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("id", &PingTarget::ID), Field("name", &PingTarget::Name),
                           Field("iconUrl", &PingTarget::IconUrl),
                           Field("pingUrl", &PingTarget::PingUrl));
  }
  friend bool operator==(const PingTarget&, const PingTarget&) = default;
};

struct PingResult {
  std::string ID;
  int64_t RTT = 0;  // whole milliseconds; -1: unresolvable, or no reply in time

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("id", &PingResult::ID), Field("rtt", &PingResult::RTT));
  }
  friend bool operator==(const PingResult&, const PingResult&) = default;
};

}  // namespace tv::util
