#include "daemon/logger/command_adapter.h"

#include <memory>

#include "daemon/logger/log.h"
#include "io/command.h"

namespace tv::logger {
namespace {

class commandLogger : public util::CommandLogger {
 public:
  void Log(Level level, std::string_view message) override { Write(level, message); }
  bool Enabled(Level level) const override { return Active()->Enabled(level); }
};

}  // namespace

void InstallCommandLogger() {
  util::SetCommandLogger(std::make_shared<commandLogger>());
}

}  // namespace tv::logger
