/*
 * Instantiates the LevelForwarder template on the library's logger interface and registers one
 * shared instance with the library.
 */
#include "daemon/logger/peerlink_adapter.h"

#include <memory>

#include "daemon/logger/level_forwarder.h"
#include "peer-link/logger/log.h"

namespace tv::logger {

void InstallPeerLinkLogger() {
  namespace pl = tv::peerlink::logger;
  pl::SetLogger(std::make_shared<LevelForwarder<pl::PeerLinkLogger>>());
}

}  // namespace tv::logger
