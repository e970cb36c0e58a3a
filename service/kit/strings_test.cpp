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
