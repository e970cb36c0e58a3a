// The service's adapter for a library whose logger speaks the service's levels (the peer-link
// library, the command runner): each line goes to the service's logger at its own level and
// without a prefix, and a line below the service's priority is dropped before it is formatted.
#pragma once

#include <string_view>

#include "daemon/logger/log.h"

namespace tv::logger {

template <class LibraryLogger>
class LevelForwarder : public LibraryLogger {
 public:
  void Log(Level level, std::string_view message) override { Write(level, message); }
  bool Enabled(Level level) const override { return Active()->Enabled(level); }
};

}  // namespace tv::logger
