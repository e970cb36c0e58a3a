// The start order's steps as this build fills them.
#pragma once

#include "daemon/service/program.h"

namespace tv::service {

RunSteps InstalledSteps();

}  // namespace tv::service
