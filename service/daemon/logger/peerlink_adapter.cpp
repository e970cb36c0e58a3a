#include "daemon/logger/peerlink_adapter.h"

#include <memory>

#include "daemon/logger/log.h"
#include "peer-link/logger/log.h"

namespace tv::logger {
namespace {

namespace pl = tv::peerlink::logger;

class peerLinkLogger : public pl::PeerLinkLogger {
 public:
  void Log(Level level, std::string_view message) override { Write(level, message); }
  bool Enabled(Level level) const override { return Active()->Enabled(level); }
};

}  // namespace

void InstallPeerLinkLogger() {
  pl::SetLogger(std::make_shared<peerLinkLogger>());
}

}  // namespace tv::logger
