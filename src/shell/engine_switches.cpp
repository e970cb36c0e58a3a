/*
 * Joins two switch strings, with a space only when both are non-empty; an override that is set but
 * empty adds nothing.
 */
#include "shell/engine_switches.h"

namespace tivoran::shell {

std::string engineFlags(const std::optional<std::string>& current,
                        const std::optional<std::string>& override) {
  const std::string ours = override ? *override : std::string(kEngineSwitches);
  std::string flags = current.value_or("");
  if (!flags.empty() && !ours.empty()) flags += ' ';
  return flags + ours;
}

}  // namespace tivoran::shell
