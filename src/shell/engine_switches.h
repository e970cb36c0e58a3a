// The web engine's switches that lower its memory. Each candidate was measured on its own by
// shell_launch_bench (idle memory of the shell's process tree, the table it prints); the
// shell keeps those that save memory at no cost to the pages or their safety.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tivoran::shell {

inline constexpr std::string_view kEngineSwitches = "--enable-low-end-device-mode";

// The engine's command line (QTWEBENGINE_CHROMIUM_FLAGS) with the shell's switches after
// what is already there; TIVORAN_ENGINE_SWITCHES, when set, stands in place of the shell's
// (the benchmark measures each switch alone; empty: none).
std::string engineFlags(const std::optional<std::string>& current,
                        const std::optional<std::string>& override);

}  // namespace tivoran::shell
