// Where each package takes its place in the start and stop order: one line per step it owns,
// for example
//   steps.createConfig = config::CreateConfigStep;
// and its library added to tv_service_steps in CMakeLists.txt. Steps left empty are skipped.
#include "daemon/service/steps.h"

namespace tv::service {

RunSteps InstalledSteps() {
  RunSteps steps;
  return steps;
}

}  // namespace tv::service
