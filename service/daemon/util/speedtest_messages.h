// The initial information of a speed test, as the engine delivers it and the "speed_started"
// frame carries it. Every key is always written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/json.h"

namespace tv::util {

struct SpeedTestServer {
  std::string Name;  // the server's provider
  std::string City;
  std::string Country;
  int64_t Ping = 0;    // whole milliseconds
  int64_t Jitter = 0;  // whole milliseconds
  static constexpr auto JsonFields() {
    using S = SpeedTestServer;
    return std::make_tuple(json::Field("name", &S::Name), json::Field("city", &S::City),
                           json::Field("country", &S::Country), json::Field("ping", &S::Ping),
                           json::Field("jitter", &S::Jitter));
  }
};

struct SpeedTestInitialInfo {
  SpeedTestServer PrimaryServer;
  // Best first; null in the empty record, an empty list when one server was chosen.
  std::optional<std::vector<SpeedTestServer>> SecondaryServers;
  int64_t Ping = 0;  // the primary server's
  int64_t Jitter = 0;
  static constexpr auto JsonFields() {
    using I = SpeedTestInitialInfo;
    return std::make_tuple(json::Field("primaryServer", &I::PrimaryServer),
                           json::Field("secondaryServers", &I::SecondaryServers),
                           json::Field("ping", &I::Ping), json::Field("jitter", &I::Jitter));
  }
};

}  // namespace tv::util
