// The main window's saved geometry, "window_stats.json": what the file holds, how a file is
// read back and checked, and the default size and place from the monitor. No window system
// here: the shell applies the results (shell/geometry_keeper.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/environment.h"

namespace tivoran::shell {

inline constexpr std::string_view kWindowStatsFile = "window_stats.json";
// Larger files are not read: the four numbers take well under a hundred bytes.
inline constexpr size_t kMaxWindowStatsBytes = 64 * 1024;

// The client area in logical units, as written.
struct WindowStats {
  double height = 0;
  double width = 0;
  double x = 0;
  double y = 0;
};

// {"height":..,"width":..,"x":..,"y":..}, each a floating-point number ("900.0").
std::string windowStatsJson(const WindowStats& stats);

// A geometry read back, after the conversion to whole numbers.
struct StoredGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// The file's text read back: the geometry within its bounds, or the line to print before the
// defaults are applied.
std::variant<StoredGeometry, std::string> readWindowStats(std::string_view text);

// "Invalid window state detected (WxH at X, Y), using defaults"
std::string invalidStateLine(const StoredGeometry& g);

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Whether a restored window would show enough of itself on one of the screens (logical
// rectangles) to be seen and moved: a file from a monitor that is gone would otherwise open
// the window out of reach.
bool reachable(const StoredGeometry& g, const std::vector<Rect>& screens);

// The default size and place on the window's monitor.
struct Monitor {
  uint32_t width = 0;  // physical pixels
  uint32_t height = 0;
  double scale = 1.0;
};
struct DefaultGeometry {
  std::vector<std::string> lines;  // printed, in order
  double width = 0;                // logical
  double height = 0;
  double x = 0;  // logical, from the monitor's top-left corner
  double y = 0;
};
DefaultGeometry defaultGeometry(const Monitor& monitor);

// "<local application data>/<data folder>/window_stats.json": XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share. nullopt when neither can be found.
std::optional<std::string> windowStatsPath(const platform::Getenv& getenv);

// Numbers as the lines print them: 1344, 1344.5.
std::string formatNumber(double v);

}  // namespace tivoran::shell
