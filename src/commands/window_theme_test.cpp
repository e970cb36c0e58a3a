/*
 * Checks the theme command's reply through a Dispatcher, and the platform helpers that turn a
 * portal number or an override text into a scheme.
 */
#include "commands/window_theme.h"

#include <gtest/gtest.h>

#include "platform/color_scheme.h"

namespace tivoran::shell {
namespace {

Answer run(const Dispatcher& d, Json args = Json::object()) {
  Answer out;
  d.dispatch(Invocation{kWindowThemeCommand, std::move(args), false, "main"},
             [&](Answer a) { out = std::move(a); });
  return out;
}

TEST(WindowThemeCommandTest, AnswersTheSchemeOrNull) {
  std::string scheme = "dark";
  Dispatcher d;
  d.setCapabilities(&permissions::applicationCapabilities());
  // The lambda reads `scheme` by reference, so clearing it below changes the next answer without
  // installing the command again.
  installWindowThemeCommand(d, [&] { return scheme; });
  EXPECT_EQ(run(d).value, Json("dark"));
  scheme.clear();
  const Answer none = run(d);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());
}

TEST(ColorSchemeTest, PortalValuesAndOverride) {
  using platform::colorSchemeFromPortal;
  using platform::colorSchemeOverride;
  EXPECT_EQ(colorSchemeFromPortal(0), "");
  EXPECT_EQ(colorSchemeFromPortal(1), "dark");
  EXPECT_EQ(colorSchemeFromPortal(2), "light");
  // A number with no scheme of its own gives the empty text, just as 0 does.
  EXPECT_EQ(colorSchemeFromPortal(7), "");
  // nullopt means that there is no override, whereas "none" below is an override whose scheme is
  // empty.
  EXPECT_EQ(colorSchemeOverride(nullptr), std::nullopt);
  EXPECT_EQ(colorSchemeOverride(""), std::nullopt);
  EXPECT_EQ(colorSchemeOverride("Dark"), std::nullopt);
  EXPECT_EQ(colorSchemeOverride("dark"), "dark");
  EXPECT_EQ(colorSchemeOverride("light"), "light");
  EXPECT_EQ(colorSchemeOverride("none"), "");
}

}  // namespace
}  // namespace tivoran::shell
