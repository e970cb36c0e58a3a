// The service program `daemon`: the Windows service "tivoran-desktop" and its command line.
#include "daemon/service/entry.h"
#include "daemon/service/steps.h"

int main(int argc, char** argv) {
  return tv::service::Main(argc, argv, {TV_ENVIRONMENT, TV_VERSION, TV_LOG_TO_CONSOLE},
                           tv::service::InstalledSteps());
}
