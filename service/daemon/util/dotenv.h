// Environment files: the KEY=VALUE files beside the service that fill its process environment.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/error.h"

namespace tv::util {

// The assignments of one file in file order; a key assigned twice keeps its place and takes
// the later value.
using EnvAssignments = std::vector<std::pair<std::string, std::string>>;

// Parses the text of one environment file. One assignment a line; blank lines and "#" comments
// are skipped; "KEY=VALUE" or "KEY: VALUE" with an optional "export " before the key; single
// quotes take the value literally; double quotes know \n, \r and backslash escapes; $NAME and
// ${NAME} expand to a value assigned earlier in the same text (\$ keeps the reference). A line
// without separator, with an empty key, or longer than 64 KiB fails the whole text.
Result<EnvAssignments> ParseEnv(std::string_view text);

// Reads and parses one file and sets each of its variables that the process environment does
// not hold yet. Nothing is set when the file cannot be read or parsed.
Error LoadEnvFile(const std::string& path);

// Loads the files in order and stops at the first that fails; returns that failure.
Error LoadEnvFiles(const std::vector<std::string>& paths);

// The environment files of a build environment, in load order.
std::vector<std::string> EnvFileNames(const std::string& environment);

}  // namespace tv::util
