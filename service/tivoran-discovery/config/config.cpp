#include "tivoran-discovery/config/config.h"

#include <cstdlib>

namespace tv::discovery::config {
namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

std::string StaticHost() {
  return Setting("TIVORAN_STATIC_HOST", "static.tivoran.example");
}

std::string ConsoleHostName() {
  return Setting("TIVORAN_CONSOLE_HOST", "varno.home.arpa");
}

std::unique_ptr<https::Client> NewLanProbeClient(Duration timeout, size_t max_body) {
  https::Options o;
  o.verify = false;
  o.max_redirects = 0;
  o.timeout = timeout;
  o.connect_timeout = timeout;
  o.max_body = max_body;
  return std::make_unique<https::Client>(o);
}

}  // namespace tv::discovery::config
