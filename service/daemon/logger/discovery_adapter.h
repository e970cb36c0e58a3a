// Hands the discovery module's lines to the service's levelled logger, prefixed
// "tivoran-discovery: ". Trace lines are dropped.
#pragma once

namespace tv::logger {

// Makes the service's adapter the discovery module's Logger(). A start-up step of the service:
// it runs after the module's own start (whose lines, such as the vendor table's, still go
// through the default logger) and before the service's work begins.
void InstallDiscoveryLogger();

}  // namespace tv::logger
