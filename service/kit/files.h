// Whole-file reads and safe whole-file writes.
#pragma once

#include <sys/types.h>

#include <string>

#include "error.h"

namespace tv {

// The whole file.
Result<std::string> ReadFile(const std::string& path);

// The error of a failed WriteFileAtomic, found with As<AtomicWriteError>(): which step failed,
// on which temporary file. Its text and Is/As are those of the system error inside.
class AtomicWriteError : public ErrorNode {
 public:
  enum Step { kCreate, kWrite, kSync, kClose, kRename };
  AtomicWriteError(Step step, std::string temporary, Error cause)
      : step_(step), temporary_(std::move(temporary)), cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Unwrap() const override { return {cause_}; }
  Step step() const { return step_; }
  const std::string& temporary() const { return temporary_; }

 private:
  Step step_;
  std::string temporary_;
  Error cause_;
};

// Replaces `path` with `data` so that a reader sees the old or the new file, never a part: a
// temporary file beside it created with `mode` from the start, written, synced, renamed over
// the file, then the folder synced. On any failure the old file stays and the temporary file
// is removed.
Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);

}  // namespace tv
