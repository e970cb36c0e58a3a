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

}  // namespace
}  // namespace tv

namespace tv {
namespace {

TEST(EscapeControl, WritesControlCharactersAsHex) {
  EXPECT_EQ(EscapeControl("plain text, UTF-8 \xc3\xa9"), "plain text, UTF-8 \xc3\xa9");
  EXPECT_EQ(EscapeControl("a\nINFO: forged\r\x1b[31m\x7f"),
            "a\\x0aINFO: forged\\x0d\\x1b[31m\\x7f");
  EXPECT_EQ(EscapeControl(std::string("nul\0", 4)), "nul\\x00");
}

}  // namespace
}  // namespace tv
