// Hands the peer-link library's lines to the service's levelled logger, at their own level and
// without a prefix.
#pragma once

namespace tv::logger {

// Makes the service's adapter the peer-link library's logger. A start-up step of the service,
// before any of its work uses the library.
void InstallPeerLinkLogger();

}  // namespace tv::logger
