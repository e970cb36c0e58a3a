/*
 * Carries the peer-link library's lines into the service's own logging: the installed adapter
 * holds no state and passes on each line and each level query.
 */
#include "peer-link/logger/service_adapter.h"

#include <memory>

#include "daemon/logger/log.h"
#include "peer-link/logger/log.h"

namespace tv::logger {
namespace {

namespace pl = tv::peerlink::logger;

class peerLinkLogger : public pl::PeerLinkLogger {
 public:
  // The two level scales are the same syslog severities.
  void Log(pl::Level level, std::string_view message) override {
    Write(static_cast<Level>(level), message);
  }
  bool Enabled(pl::Level level) const override {
    // Looked up on each call, not kept from the time of installation.
    return Active()->Enabled(static_cast<Level>(level));
  }
};

}  // namespace

void InstallPeerLinkLogger() {
  pl::SetLogger(std::make_shared<peerLinkLogger>());
}

}  // namespace tv::logger
