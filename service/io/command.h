// The one command runner: every outside program the service starts goes through StartCommand.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/clock.h"
#include "kit/error.h"
#include "kit/log_level.h"

namespace tv::util {

struct CommandResult {
  std::string out;  // standard output
  std::string err;  // standard error output
  Error error;      // start failure, non-zero exit, or time-out
};

// Runs commands; the real one starts processes, tests install fakes.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult Run(Duration limit, const std::vector<std::string>& words,
                            bool is_shell) = 0;
};

// Starts `words` (program, then its arguments; with `is_shell`, "sh -c" and the words joined by
// blanks) with no input, captures both outputs, and waits at most `limit`. A program that runs
// past its limit is killed with its whole process group and the result is ErrCommandTimedOut()
// with empty outputs.
CommandResult StartCommand(Duration limit, const std::vector<std::string>& words,
                           bool is_shell = false);

// The folder searched before PATH for a program named without a folder: the Windows-command
// stand-ins installed beside the service ("wincmd" in the executable's folder). Only names that
// have a stand-in there are taken from it; every other program comes from PATH.
std::string StandInFolder();
// Replaces the folder (tests, and programs that are not installed beside the service); an empty
// text restores the default.
void SetStandInFolder(std::string folder);

// The error of a command killed at its time limit (search with Is).
const Error& ErrCommandTimedOut();

// Where the runner writes its debug line about each command it starts. There is none until the
// runner's user installs one: the service installs its adapter into its own log.
class CommandLogger {
 public:
  virtual ~CommandLogger() = default;
  // False when a line of `level` would be dropped: the runner then skips formatting it.
  virtual bool Enabled(LogLevel level) const = 0;
  virtual void Log(LogLevel level, std::string_view message) = 0;
};
// Makes `logger` the runner's logger; null: none.
void SetCommandLogger(std::shared_ptr<CommandLogger> logger);

// The runner that starts real processes.
CommandRunner& ProcessRunner();
// Replaces the process-wide runner (tests); returns the previous one. Null restores the real one.
CommandRunner* SetCommandRunner(CommandRunner* runner);

}  // namespace tv::util
