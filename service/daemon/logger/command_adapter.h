// Hands the command runner's lines (service/io) to the service's levelled logger, at their own
// level and without a prefix.
#pragma once

namespace tv::logger {

// Makes the service's adapter the command runner's logger. A start-up step of the service,
// before it starts its first command.
void InstallCommandLogger();

}  // namespace tv::logger
