/*
 * Connects the command runner's logging to the service's logger through a level forwarder.
 */
#include "daemon/logger/command_adapter.h"

#include <memory>

#include "daemon/logger/level_forwarder.h"
#include "io/command.h"

namespace tv::logger {

void InstallCommandLogger() {
  util::SetCommandLogger(std::make_shared<LevelForwarder<util::CommandLogger>>());
}

}  // namespace tv::logger
