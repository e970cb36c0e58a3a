/*
 * Replaces the service's active logger with one that reports every level as disabled and discards
 * each line, and sets the discovery module's level to zero, once at start-up.
 */
#include <memory>
#include <string_view>

#include "daemon/logger/log.h"
#include "tivoran-discovery/logger/logger.h"

namespace {

class DropLines final : public tv::logger::Logger {
 public:
  tv::Error Log(tv::logger::Level, std::string_view) override { return {}; }
  tv::Error Close() override { return {}; }
  bool Enabled(tv::logger::Level) const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tv::logger::SetActive(std::make_shared<DropLines>());
  tv::discovery::logger::SetLoglevel(0);
  return 0;
}
