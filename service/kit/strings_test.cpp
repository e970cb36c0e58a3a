/*
 * Checks the text helpers mostly through tables of input and expected result, with the input
 * printed on a failure so that the failing row can be told. The hexadecimal encoder is checked
 * against the digit reader over all byte values, and also writes the UTF-8 inputs into failure
 * messages, as their raw bytes may not print.
 */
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
  // The separator is matched whole, so a blank line parts the text while single line ends would
  // not.
  EXPECT_EQ(Split("a\r\n\r\nb", "\r\n\r\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(Split("", "\r\n"), (std::vector<std::string_view>{""}));
}

TEST(Trim, EndsAndInnerRuns) {
  const std::pair<std::string_view, std::string_view> trims[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b \r\n", "a b"},
      {"WireGuardTunnel$x\r", "WireGuardTunnel$x"}};
  for (const auto& [in, want] : trims) EXPECT_EQ(Trim(in), want) << in;
  EXPECT_EQ(Trim("--a-", "-"), "a");
  EXPECT_EQ(CollapseBlanks("  exit  status\r\n 1 \n"), "exit status 1");
  // The line feed is not among the given blanks here, so it is kept as an ordinary character.
  EXPECT_EQ(CollapseBlanks(" a\t\tb\nc ", " \t"), "a b\nc");
  EXPECT_EQ(CollapseBlanks(""), "");
}

TEST(HexDigit, BothCasesAndNothingElse) {
  const std::string digits = "0123456789abcdefABCDEF";
  // The upper-case letters start at index 16, so taking 6 off gives their value: 'A' is 16 - 6 =
  // 10.
  for (size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(HexDigit(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
  // The characters just outside each digit range are here: '/' and ':' around the decimals, '@'
  // and '`' before the letters, 'G' and 'g' after them. The explicit length keeps the scan from
  // ending at the NUL.
  for (char c : std::string_view("gG/:@`\0\xff ", 10)) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

TEST(HexEncode, EveryByteValueRoundTripsThroughHexDigit) {
  EXPECT_EQ(HexEncode(""), "");
  // Without the length the view would end at the leading NUL and be empty.
  EXPECT_EQ(HexEncode(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string hex = HexEncode(all);
  // Stops the test on a wrong length, since the loop below indexes up to hex[511].
  ASSERT_EQ(hex.size(), 512u);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(HexDigit(hex[2 * b]) << 4 | HexDigit(hex[2 * b + 1]), b) << b;
}

// The service's one decoder: every ill-formed case Unicode names, at the edges of each length.
TEST(Utf8, WellFormedSequencesOnly) {
  struct Case {
    std::string_view bytes;
    size_t first;  // Utf8SequenceAt(bytes, 0)
  } cases[] = {
      {"A", 1},
      {"\x7f", 1},
      {"\xc2\x80", 2},          // U+0080
      {"\xdf\xbf", 2},          // U+07FF
      {"\xe0\xa0\x80", 3},      // U+0800
      {"\xef\xbf\xbd", 3},      // U+FFFD
      {"\xf0\x90\x80\x80", 4},  // U+10000
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\x80", 0},              // a stray continuation byte
      {"\xc0\xaf", 0},          // overlong
      {"\xc1\xbf", 0},          // overlong
      {"\xe0\x9f\xbf", 0},      // overlong
      {"\xf0\x8f\xbf\xbf", 0},  // overlong
      {"\xed\xa0\x80", 0},      // a surrogate, U+D800
      {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xe2\x82", 0},      // cut short
      {"\xe2\x28\xa1", 0},  // a continuation byte missing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8SequenceAt(c.bytes, 0), c.first) << HexEncode(c.bytes);
    // Each row holds at most one whole sequence, so the text is valid exactly when the first
    // sequence spans it all.
    EXPECT_EQ(ValidUtf8(c.bytes), c.first == c.bytes.size()) << HexEncode(c.bytes);
  }
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("Tivoran caf\xc3\xa9 \xf0\x9f\x93\xb6"));
  // E9 is the lead of a three-byte sequence, and here nothing follows it.
  EXPECT_FALSE(ValidUtf8("caf\xe9")) << "Windows-1252 is not UTF-8";
}

}  // namespace
}  // namespace tv
