// Random bytes for keys, nonces, salts and ids, for whoever in the service or its modules needs
// them.
#pragma once

#include <cstddef>
#include <string>

#include "kit/error.h"

namespace tv {

// n bytes from the system's cryptographically secure random source (OpenSSL's).
Result<std::string> RandomBytes(size_t n);

}  // namespace tv
