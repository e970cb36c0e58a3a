// Lines about refused or malformed requests. Any local program or web page can cause them at
// will, so they pass one throttle: a flood writes a few lines and a count, not gigabytes.
#pragma once

#include <string_view>

#include "daemon/logger/log.h"
#include "daemon/logger/throttle.h"

namespace tv::api {

logger::Throttle& RefusalThrottle();

template <class... A>
void LogRefusal(logger::Level level, std::string_view format, const A&... a) {
  if (RefusalThrottle().Allow()) logger::Write(level, Sprintf(format, a...));
}

}  // namespace tv::api
