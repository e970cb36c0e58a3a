/*
 * Checks both encoders and the decoder against fixed pairs, and the decoder's refusals by the
 * exact byte position in the error text.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Base64, StandardAlphabetWithPaddingBothWays) {
  struct Case {
    std::string plain, text, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  // Two zero bytes become "AAA=" and must come back as two: the decoder cuts only the one byte
  // that padding added, 3 - 1 = 2.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.text);
    EXPECT_EQ(Base64URLNoPadEncode(c.plain), c.url);
    auto back = Base64Decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.plain) << c.text;
  }
}

TEST(Base64, RejectsWhatIsNotStandardBase64) {
  struct Case {
    std::string text;
    size_t at;
  } cases[] = {
      {"Zg", 0},         {"Zg=", 0},   {"Z===", 1},       {"Zm9v!A==", 4},
      {"Zg==Zg==", 4},   {"Zm-v", 2},  {"Zm_v", 2},       {"Zg=a", 3},
      {"Zm9v\nZm9v", 4}, {" Zm9v", 0}, {"Zm9vYg==\n", 8}, {std::string("Zm\0v", 4), 2},
  };
  // "Zg=" is blamed at 0, where its incomplete quantum starts, "Zg=a" at 3, where the second "="
  // is missing, and "Zg==Zg==" at 4, just past the padding.
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), "illegal base64 data at input byte " + std::to_string(c.at))
        << c.text;
  }
}

}  // namespace
}  // namespace tv
