#include "daemon/logger/discovery_adapter.h"

#include <memory>
#include <string>

#include "daemon/logger/log.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::logger {

namespace {

namespace dl = tv::discovery::logger;

// Each line is the service's "tivoran-discovery: %s" around the module's message.
void Forward(Level level, std::string_view message) {
  std::string line = "tivoran-discovery: ";
  line += message;
  Write(level, line);
}

class discoveryLogger : public dl::DiscoveryLogger {
 public:
  void Debug(std::string_view m) override { Forward(Level::kDebug, m); }
  void Error(std::string_view m) override { Forward(Level::kErr, m); }
  void Info(std::string_view m) override { Forward(Level::kInfo, m); }
  void Trace(std::string_view) override {}
  // Nothing in the module uses the plain form; it goes where Warnf goes.
  void Warn(std::string_view m) override { Forward(Level::kWarning, m); }
  // The service's logger applies its own threshold; only trace lines are known to be dropped.
  bool Enabled(dl::Level level) const override { return level != dl::kTrace; }
};

}  // namespace

void InstallDiscoveryLogger() {
  dl::SetLogger(std::make_shared<discoveryLogger>());
}

}  // namespace tv::logger
