/*
 * Converts the main window's geometry to and from JSON and works out a first size and place from
 * the monitor. Reading parses the text, picks four numbers, saturates them to integers and then
 * checks their range, and bad text comes back as a line to print, not as an exception. The
 * functions keep no state between calls. Whether a geometry that was read still lies on a screen
 * is a separate question for reachable(), since it depends on the monitors present now.
 */
#include "shell/window_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "platform/xdg_dirs.h"

namespace tivoran::shell {
namespace {

using Json = nlohmann::json;

// Truncation toward zero, saturating at the type's ends (NaN reads as 0).
uint32_t toUnsigned(double v) {
  // Converting a double outside the target's range is undefined in C++, so the ends are handled
  // before the cast. A width of -1200 becomes 0 and later fails the minimum of 100.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

int32_t toSigned(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Where a parse failed, as "line L, column C" of the text (1-based).
std::string position(std::string_view text, size_t byte) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column + 1);
}

}  // namespace

std::string formatNumber(double v) {
  char buf[64];
  // Without a precision this gives the shortest digits that read back as the same double, whatever
  // the locale.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string windowStatsJson(const WindowStats& s) {
  Json j = Json::object();
  j["height"] = s.height;
  j["width"] = s.width;
  j["x"] = s.x;
  j["y"] = s.y;
  return j.dump();
}

std::variant<StoredGeometry, std::string> readWindowStats(std::string_view text) {
  Json j;
  try {
    // parse_error derives from Json::exception, so its handler has to come first or the position
    // would be lost.
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser's own message quotes the text; the place is enough.
    return "Failed to parse window_stats.json: not JSON at " + position(text, e.byte);
  } catch (const Json::exception&) {
    // The parser also throws when a number does not fit a double (1e400): any process of the
    // user can plant the file, so no such text may end the shell.
    return std::string("Failed to parse window_stats.json: a number out of range");
  }
  double values[4];
  const char* keys[4] = {"width", "height", "x", "y"};
  for (int i = 0; i < 4; ++i) {
    // A top-level array or number has no named members and is reported as incomplete. Unknown keys
    // are ignored.
    auto it = j.is_object() ? j.find(keys[i]) : j.end();
    if (it == j.end() || !it->is_number()) {
      return std::string("Window statistics are incomplete in window_stats.json");
    }
    values[i] = it->get<double>();
  }
  // Width comes first here, but height comes first in WindowStats.
  StoredGeometry g{toUnsigned(values[0]), toUnsigned(values[1]), toSigned(values[2]),
                   toSigned(values[3])};
  // Checked after truncation: 100.7 passes as 100, 99.9 fails as 99. x and y have no upper limit
  // here.
  if (g.width < 100 || g.width > 10000 || g.height < 100 || g.height > 10000 || g.x < -4999 ||
      g.y < -4999)
    return invalidStateLine(g);
  return g;
}

std::string invalidStateLine(const StoredGeometry& g) {
  return "Invalid window state detected (" + std::to_string(g.width) + "x" +
         std::to_string(g.height) + " at " + std::to_string(g.x) + ", " + std::to_string(g.y) +
         "), using defaults";
}

bool reachable(const StoredGeometry& g, const std::vector<Rect>& screens) {
  // Room to see the window and take hold of it.
  constexpr double kMinWidth = 100, kMinHeight = 50;
  for (const Rect& s : screens) {
    // The overlap along one axis, negative when the two are apart. The sum is made in double
    // because int32 plus uint32 is unsigned: -4999 + 1200 would wrap to about four billion.
    const double w =
        std::min<double>(g.x + double(g.width), s.x + s.width) - std::max<double>(g.x, s.x);
    const double h =
        std::min<double>(g.y + double(g.height), s.y + s.height) - std::max<double>(g.y, s.y);
    // Both must hold on the same screen; parts showing on two screens are not added up.
    if (w >= kMinWidth && h >= kMinHeight) return true;
  }
  return false;
}

DefaultGeometry defaultGeometry(const Monitor& m) {
  constexpr double kWidth = 1440, kHeight = 900;
  DefaultGeometry d;
  d.lines.push_back("Monitor size: " + std::to_string(m.width) + "x" + std::to_string(m.height));
  d.lines.push_back("Default width: " + formatNumber(kWidth));
  d.lines.push_back("Default height: " + formatNumber(kHeight));
  d.lines.push_back("Monitor width: " + std::to_string(m.width));
  // The caps are compared with physical pixels.
  const double w = std::min(0.7 * m.width, kWidth);
  // Each side is capped on its own: 3840x2160 gives 2688x1296, cut to 1440x900.
  const double h = std::min(0.6 * m.height, kHeight);
  d.lines.push_back("Setting window size to " + formatNumber(w) + "x" + formatNumber(h));
  // A zero or negative scale counts as 1, which keeps the divisions below finite.
  const double s = m.scale > 0 ? m.scale : 1.0;
  d.width = w / s;
  d.height = h / s;
  // Centred in whole physical pixels and only then scaled: 956.2 on 1366 gives (1366 - 956) / 2 =
  // 205. 64 bits hold both the unsigned monitor size and the signed window size without wrapping.
  const int64_t wi = toSigned(w), hi = toSigned(h);
  const int64_t x = (static_cast<int64_t>(m.width) - wi) / 2;
  const int64_t y = (static_cast<int64_t>(m.height) - hi) / 2;
  d.x = static_cast<double>(x) / s;
  d.y = static_cast<double>(y) / s;
  return d;
}

std::optional<std::string> windowStatsPath(const platform::Getenv& getenv) {
  auto base = platform::xdgDataHome(getenv);
  if (!base) return std::nullopt;
  return *base + "/" + std::string(config::kDataFolderName) + "/" + std::string(kWindowStatsFile);
}

}  // namespace tivoran::shell
