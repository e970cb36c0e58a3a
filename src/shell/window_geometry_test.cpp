/*
 * Pins the text, limits and arithmetic of the saved geometry against literal values. Texts,
 * screens and monitors are passed in directly and a map stands in for the environment, so no
 * display or file is needed. Printed lines are compared whole, which makes a change of wording or
 * number format fail here too.
 */
#include "shell/window_geometry.h"

#include <gtest/gtest.h>

#include <map>

namespace tivoran::shell {
namespace {

TEST(WindowStats, WrittenAsFloatsInNameOrder) {
  // The braces fill WindowStats in its declared order, so 900 is the height and 1440 the width.
  EXPECT_EQ(windowStatsJson({900, 1440, 10, -20}),
            "{\"height\":900.0,\"width\":1440.0,\"x\":10.0,\"y\":-20.0}");
  EXPECT_EQ(windowStatsJson({720.5, 1200.25, 0, 0}),
            "{\"height\":720.5,\"width\":1200.25,\"x\":0.0,\"y\":0.0}");
  // The round trip goes from a struct that starts with height to one that starts with width, so
  // swapped fields would show up below.
  auto back = readWindowStats(windowStatsJson({900, 1440, 10, -20}));
  ASSERT_TRUE(std::holds_alternative<StoredGeometry>(back));
  const StoredGeometry g = std::get<StoredGeometry>(back);
  EXPECT_EQ(g.width, 1440u);
  EXPECT_EQ(g.height, 900u);
  EXPECT_EQ(g.x, 10);
  EXPECT_EQ(g.y, -20);
}

TEST(WindowStats, ReadBackOrTheLineBeforeTheDefaults) {
  const std::string incomplete = "Window statistics are incomplete in window_stats.json";
  const std::string outOfRange = "Failed to parse window_stats.json: a number out of range";
  struct Case {
    std::string text;
    std::string line;  // empty: accepted
  };
  // The accepted rows come first and the check after the loop picks one by index, so keep their
  // order. 1e300 is accepted as y because it saturates and y has no upper limit, while 1e12 as a
  // width saturates to 4294967295 and is refused. The row with 1e999 under an unused key fails as
  // well: the parser converts every number before a key is looked up.
  const Case cases[] = {
      {R"({"width":1200,"height":800,"x":-4999,"y":0})", ""},
      {R"({"width":100.7,"height":100,"x":0,"y":0,"extra":"ignored"})", ""},
      {R"({"width":10000,"height":10000,"x":2147483647,"y":1e300})", ""},
      {R"({"width":99.9,"height":800,"x":0,"y":0})",
       "Invalid window state detected (99x800 at 0, 0), using defaults"},
      {R"({"width":1200,"height":800,"x":0,"y":-5000})",
       "Invalid window state detected (1200x800 at 0, -5000), using defaults"},
      {R"({"width":-1200,"height":800,"x":0,"y":0})",
       "Invalid window state detected (0x800 at 0, 0), using defaults"},
      {R"({"width":1e12,"height":800,"x":-1e12,"y":0})",
       "Invalid window state detected (4294967295x800 at -2147483648, 0), using defaults"},
      {R"({"width":10001,"height":800,"x":0,"y":0})",
       "Invalid window state detected (10001x800 at 0, 0), using defaults"},
      {R"({"width":1200,"height":800,"x":"10","y":0})", incomplete},
      {R"({"width":1200,"height":800,"x":0})", incomplete},
      {R"({"Width":1200,"height":800,"x":0,"y":0})", incomplete},
      {R"({"width":null,"height":800,"x":0,"y":0})", incomplete},
      {"[1200,800,0,0]", incomplete},
      {"42", incomplete},
      {"", "Failed to parse window_stats.json: not JSON at line 1, column 1"},
      {"{\"width\":1200,\n  garbage}",
       "Failed to parse window_stats.json: not JSON at line 2, column 3"},
      {"\x01\x02\x03", "Failed to parse window_stats.json: not JSON at line 1, column 1"},
      {R"({"width":1e400,"height":800,"x":0,"y":0})", outOfRange},
      {R"({"width":1200,"height":800,"x":-1e400,"y":0})", outOfRange},
      {R"({"width":1200,"height":800,"x":0,"y":0,"extra":[1e999]})", outOfRange},
      {"1" + std::string(400, '0'), outOfRange},
  };
  for (const Case& c : cases) {
    auto r = readWindowStats(c.text);
    if (c.line.empty()) {
      EXPECT_TRUE(std::holds_alternative<StoredGeometry>(r)) << c.text;
    } else {
      // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
      EXPECT_EQ(std::get<std::string>(r), c.line) << c.text;
    }
  }
  // The row with 100.7: the width is truncated to 100, not rounded to 101.
  EXPECT_EQ(std::get<StoredGeometry>(readWindowStats(cases[1].text)).width, 100u);
}

TEST(WindowStats, ReachableOnlyWithEnoughOfItOnAScreen) {
  // Side by side: the first covers x from 0 to 1920, the second from 1920 to 3200.
  const std::vector<Rect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    StoredGeometry g;
    bool reachable;
  };
  // The limits are 100 px across and 50 px down, both inclusive: a top edge at 1030 leaves 1080 -
  // 1030 = 50 and passes. The last row lies within the bounds of readWindowStats and is still out
  // of reach, so neither check replaces the other.
  const Case cases[] = {
      {{1200, 800, 100, 100}, true},      {{1200, 800, 2500, 100}, true},  // on the second monitor
      {{1200, 800, 3300, 100}, false},  // where a third monitor was
      {{1200, 800, 3120, 100}, false},  // 80 px on the second
      {{1200, 800, -1150, 0}, false},   // 50 px left on the first
      {{1200, 800, 0, 1040}, false},    // 40 px of its top on the first
      {{1200, 800, 0, 1030}, true},     // 50 px
      {{1200, 800, -4999, -4999}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reachable(c.g, screens), c.reachable) << c.g.x << "," << c.g.y;
  // With no screens there is nothing to overlap, so the answer is false.
  EXPECT_FALSE(reachable({1200, 800, 0, 0}, {}));
}

TEST(WindowStats, DefaultsFromTheMonitor) {
  // Below both caps: 0.7 * 1920 = 1344 and 0.6 * 1080 = 648, centred at (1920 - 1344) / 2 = 288
  // and (1080 - 648) / 2 = 216.
  DefaultGeometry d = defaultGeometry({1920, 1080, 1.0});
  EXPECT_EQ(d.width, 1344);
  EXPECT_EQ(d.height, 648);
  EXPECT_EQ(d.x, 288);
  EXPECT_EQ(d.y, 216);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"Monitor size: 1920x1080", "Default width: 1440",
                                               "Default height: 900", "Monitor width: 1920",
                                               "Setting window size to 1344x648"}));
  // The caps are physical pixels.
  d = defaultGeometry({3840, 2160, 2.0});
  // The capped 1440x900 is halved by the scale. The place is centred first and halved after: (3840
  // - 1440) / 2 = 1200 gives 600, and (2160 - 900) / 2 = 630 gives 315.
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 450);
  EXPECT_EQ(d.x, 600);
  EXPECT_EQ(d.y, 315);
  // The printed size stays in physical pixels, unlike the width and height returned.
  EXPECT_EQ(d.lines.back(), "Setting window size to 1440x900");
  d = defaultGeometry({1366, 768, 1.0});
  // The products are not exact in binary and are printed unrounded, with every digit needed to
  // read them back.
  EXPECT_EQ(d.lines.back(), "Setting window size to 956.1999999999999x460.79999999999995");
  EXPECT_EQ(d.x, 205);  // (1366 - 956) / 2
  EXPECT_EQ(d.y, 154);  // (768 - 460) / 2
}

TEST(WindowStats, PathInTheLocalDataFolder) {
  std::map<std::string, std::string> env;
  // Captures the map by reference, so variables set further down are seen by the later calls.
  platform::Getenv getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(windowStatsPath(getenv), std::nullopt);
  env["HOME"] = "/home/u";
  EXPECT_EQ(windowStatsPath(getenv), "/home/u/.local/share/com.tivoran.desktop/window_stats.json");
  // HOME is still set here, which shows that XDG_DATA_HOME takes precedence.
  env["XDG_DATA_HOME"] = "/x";
  EXPECT_EQ(windowStatsPath(getenv), "/x/com.tivoran.desktop/window_stats.json");
}

}  // namespace
}  // namespace tivoran::shell
