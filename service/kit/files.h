// Whole-file reads and safe whole-file writes.
#pragma once

#include <sys/types.h>

#include <string>

#include "error.h"

namespace tv {

// The whole file.
Result<std::string> ReadFile(const std::string& path);

// Replaces `path` with `data` so that a reader sees the old or the new file, never a part: a
// temporary file beside it created with `mode` from the start, written, synced, renamed over
// the file, then the folder synced. On any failure the old file stays and the temporary file
// is removed.
Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);

}  // namespace tv
