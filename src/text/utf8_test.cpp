#include "text/utf8.h"

#include <gtest/gtest.h>

namespace tivoran::text {
namespace {

TEST(Utf8, Checks) {
  EXPECT_TRUE(validUtf8("plain \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"));
  for (const char* bad : {"\x80", "\xc3", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xc0\xaf", "\xf5\x80\x80\x80"}) {
    EXPECT_FALSE(validUtf8(bad)) << bad;
  }
}

// Each ill-formed sequence, cut at its maximal subpart, becomes one U+FFFD.
TEST(Utf8, LossyReplacesEachIllFormedSequence) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},
      {"a\xffz", "a" + r + "z"},
      {"\xe2\x82", r},  // a truncated three-byte sequence is one subpart
      {"\xe2\x82"
       "a",
       r + "a"},                            // and what follows it is kept
      {"\xf0\x9f\x98", r},                  // truncated four-byte sequence
      {"\xed\xa0\x80", r + r + r},          // a surrogate: E0 alone, then two stray bytes
      {"\xc0\xaf", r + r},                  // overlong: no valid prefix
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x01\x1b[31m", "\x01\x1b[31m"},  // control characters are text, left to the JSON writer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(validUtf8(utf8Lossy(c.in)));
  }
}

TEST(Utf8, Utf16BothWays) {
  EXPECT_EQ(utf16ToUtf8Lossy(u"Wi-Fi \u00e9 \U0001F600"), "Wi-Fi \xc3\xa9 \xf0\x9f\x98\x80");
  // Unpaired surrogates, high and low, become U+FFFD.
  const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(utf16ToUtf8Lossy(lone),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(utf8ToUtf16Lossy("x\xf0\x9f\x98\x80\xff"),
            (std::u16string{u'x', 0xD83D, 0xDE00, 0xFFFD}));
}

TEST(Utf8, LogLinesCannotBeForged) {
  EXPECT_EQ(escapeControlCharacters("mac 02:00\n2024 ERROR forged\x1b[2J\\x0a\x7f"),
            "mac 02:00\\x0a2024 ERROR forged\\x1b[2J\\x5cx0a\\x7f");
  EXPECT_EQ(escapeControlCharacters("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace tivoran::text
