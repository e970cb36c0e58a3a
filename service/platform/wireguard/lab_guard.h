// Tunnels send packets beyond loopback: the stand-in builds them only inside a namespace of the
// lab (lab/lab.sh marks each one it makes in /run/tivoran-lab).
#pragma once

#include <string>

#include "kit/error.h"

namespace tv::platform::wireguard {

// No error when this process runs in a marked lab namespace.
Error CheckInLab();

}  // namespace tv::platform::wireguard
