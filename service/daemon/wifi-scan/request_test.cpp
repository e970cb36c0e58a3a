// The reader of a posted scan body at the level of the JSON text: strings and their escapes,
// numbers at the edges of their types, and syntax errors wherever a body can be cut or spoilt.
// The rows' fields, types and limits are shown through the route (api/wifiscan_routes_test.cpp).
#include "daemon/wifi-scan/request.h"

#include <gtest/gtest.h>

#include <string>

namespace tv::wifiscan {
namespace {

// Wraps one JSON literal as the `ssid` of a single row. The literal brings its own quotes, so a
// case can also spoil them or their contents: `"x"` gives `{"windows":[{"ssid":"x"}]}`.
std::string Ssid(const std::string& literal) {
  return R"({"windows":[{"ssid":)" + literal + "}]}";
}

TEST(WifiScanRequest, StringsAndNumbers) {
  struct Case {
    const char* name;
    std::string body;
    std::string ssid;
  };
  const Case cases[] = {
      {"escapes", Ssid(R"("a\"b\\c\/d\b\f\n\r\t")"), "a\"b\\c/d\b\f\n\r\t"},
      {"\\u escapes, a surrogate pair", Ssid(R"("\u00e9\u20AC\ud83d\ude00\u0000x")"),
       std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0x", 11)},
      {"UTF-8 as it is", Ssid("\"Caf\xC3\xA9 \xF0\x9F\x93\xB6\""), "Caf\xC3\xA9 \xF0\x9F\x93\xB6"},
      {"a byte-order mark first", "\xEF\xBB\xBF" + Ssid(R"("x")"), "x"},
      {"blanks everywhere", " {\r\n\t\"windows\" : [ { \"ssid\" :\"x\" } ] } ", "x"},
  };
  for (const auto& c : cases) {
    ExtraNetworkInfo info;
    Error err = DecodeExtraNetworkInfo(c.body, info);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    // ASSERT rather than EXPECT: the next line indexes the first row, which must exist.
    ASSERT_EQ(info.windows.size(), 1u) << c.name;
    EXPECT_EQ(info.windows[0].ssid, c.ssid) << c.name;
  }

  // The numbers at the edges of their fields: -128 is the lowest value `rssi` (int8_t) holds, 0
  // and 255 are the ends of a byte, and `-0` is accepted for an unsigned element and reads as 0.
  // The blanks around the first elements must not matter either.
  ExtraNetworkInfo info;
  ASSERT_FALSE(DecodeExtraNetworkInfo(
      R"({"windows":[{"rssi":-128,"information_frame":[ 0 , 255,1,-0]}]})", info));
  EXPECT_EQ(info.windows[0].rssi, -128);
  EXPECT_EQ(info.windows[0].information_frame, (std::vector<uint8_t>{0, 255, 1, 0}));
}

// Messages are compared whole, so a change of wording in the reader breaks these cases. Rows that
// call `Ssid` have a complete body around a bad string; the others spell out the body because the
// fault or the cut lies outside a string.
TEST(WifiScanRequest, ErrorsOfTheText) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const std::string cut = "unexpected end of JSON input";
  const Case cases[] = {
      // Cut short anywhere: in a key, a string, an escape, a number, a word, between values.
      {"in a key", R"({"wind)", cut},
      {"after a key", R"({"windows")", cut},
      {"in a string", R"({"windows":[{"ssid":"ab)", cut},
      {"in an escape", R"({"windows":[{"ssid":"\u00)", cut},
      {"after a minus", R"({"windows":[{"rssi":-)", cut},
      {"after a decimal point", R"({"windows":[{"rssi":1.)", cut},
      {"in an exponent", R"({"windows":[{"rssi":1e+)", cut},
      {"in a word", R"({"windows":[{"ssid":nu)", cut},
      {"after a comma", R"({"windows":[1,)", cut},
      {"only a byte-order mark", "\xEF\xBB\xBF", cut},
      // A byte that cannot be where it is.
      {"a leading zero", R"({"windows":[{"rssi":01}]})", "invalid character '1' in JSON input"},
      {"a plus sign", R"({"windows":[{"rssi":+1}]})", "invalid character '+' in JSON input"},
      {"no digit after the point", R"({"windows":[{"rssi":1.e5}]})",
       "invalid character 'e' in JSON input"},
      {"a word misspelt", R"({"windows":[{"ssid":nul}]})", "invalid character '}' in JSON input"},
      {"a comma before the end", R"({"windows":[],})", "invalid character '}' in JSON input"},
      {"no colon", R"({"windows" []})", "invalid character '[' in JSON input"},
      {"a key not quoted", R"({windows:[]})", "invalid character 'w' in JSON input"},
      {"a bad escape", Ssid(R"("a\x")"), "invalid character 'x' in JSON input"},
      {"a low surrogate alone", Ssid(R"("\udc00")"), "invalid character '0' in JSON input"},
      {"a high surrogate alone", Ssid(R"("\ud83dx")"), "invalid character 'x' in JSON input"},
      {"a high surrogate, then no low one", Ssid(R"("\ud83d\u0041")"),
       "invalid character '1' in JSON input"},
      {"a control character in a string", Ssid("\"a\x01\""), "invalid character in JSON input"},
      {"a byte that is not UTF-8", Ssid("\"Caf\xE9\""), "invalid character in JSON input"},
      {"an overlong form", Ssid("\"\xC0\xAF\""), "invalid character in JSON input"},
      // Numbers the field cannot hold keep their text in the error.
      {"an integer past 64 bits", R"({"windows":[{"information_frame":[18446744073709551616]}]})",
       R"(json: cannot unmarshal number 18446744073709551616 into field "information_frame" of type uint)"},
      {"the most negative integer", R"({"windows":[{"rssi":-9223372036854775808}]})",
       R"(json: cannot unmarshal number -9223372036854775808 into field "rssi" of type int)"},
      {"below it", R"({"windows":[{"rssi":-9223372036854775809}]})",
       R"(json: cannot unmarshal number -9223372036854775809 into field "rssi" of type int)"},
      {"an exponent", R"({"windows":[{"rssi":-6E1}]})",
       R"(json: cannot unmarshal number -6E1 into field "rssi" of type int)"},
  };
  for (const auto& c : cases) {
    // A fresh record for each body, so rows read before one error cannot reach the next case.
    ExtraNetworkInfo info;
    Error err = DecodeExtraNetworkInfo(c.body, info);
    // A body accepted by mistake shows up as "no error" against the expected message, and EXPECT
    // lets the remaining cases run.
    EXPECT_EQ(err ? err.Message() : "no error", c.error) << c.name;
  }
}

}  // namespace
}  // namespace tv::wifiscan
