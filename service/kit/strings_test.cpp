#include "strings.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Split, KeepsEveryPartIncludingEmptyOnes) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"/v1/ping", {"", "v1", "ping"}},
      {"a//b/", {"a", "", "b", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.in, '/'), c.want) << c.in;
  EXPECT_EQ(Split("a\r\n\r\nb\r\n", "\r\n"), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(Split("a\r\n\r\nb", "\r\n\r\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(Split("", "\r\n"), (std::vector<std::string_view>{""}));
}

TEST(Trim, CutsTheSetAtBothEndsOnly) {
  struct Case {
    std::string_view in, cutset, want;
  };
  const Case cases[] = {
      {"", " \t", ""},      {" \t\r\n", " \t\r\n", ""}, {"  a b  ", " ", "a b"},
      {"\"x\"", "\"", "x"}, {"\ta\n", " ", "\ta\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in, c.cutset), c.want) << c.in;
  EXPECT_EQ(Trim("\v\f id\r\n"), "id") << "white space by default";
}

TEST(HexDigit, BothCasesAndNothingElse) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(HexDigit(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
  for (char c : std::string("gG/:@`\0\xff ")) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

}  // namespace
}  // namespace tv
