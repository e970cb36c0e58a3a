// Whole-file replacement that never leaves a half-written file behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "kit/error.h"

namespace tv::config {

// Writes `data` to `path` + ".tmp" (created with `mode`, never wider), forces it to disk and
// renames it over `path`. Any failure removes the temporary file and leaves `path` untouched.
Error SafeWriteFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace tv::config
