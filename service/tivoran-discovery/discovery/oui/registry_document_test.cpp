/*
 * Runs the list form of ReadRegistryDocument over two tables of documents, one that must be
 * accepted with the exact records expected and one that must be refused with an empty list. The
 * accepted cases cover key matching, null values, escapes and repaired text; the refused ones
 * cover wrong types, broken syntax and excessive nesting.
 */
#include "tivoran-discovery/discovery/oui/registry_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::discovery::oui {

// GoogleTest finds this by argument-dependent lookup, so it stands in the record's own namespace;
// a failed comparison then prints the three texts.
void PrintTo(const RegistryRecord& r, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(r.mac) << ", " << ::testing::PrintToString(r.nameShort)
      << ", " << ::testing::PrintToString(r.name) << "}";
}

namespace {

// Each invalid byte that cannot be part of a sequence gets its own U+FFFD, which is why the four
// bytes F4 90 80 80 are expected to become four of them.
TEST(RegistryDocumentTest, ReadsRecords) {
  struct Case {
    std::string doc;
    std::vector<RegistryRecord> want;
  } cases[] = {
      {"[]", {}},
      {" null ", {}},
      {R"([{"mac":"00:00:01","nameShort":"Xerox","name":"Xerox Corporation"}])",
       {{"00:00:01", "Xerox", "Xerox Corporation"}}},
      // Blanks, key case, unknown members of every kind, null fields and elements.
      {"\t[ {\"MAC\" : \"a\", \"other\": [1, -2.5e+3, 0.5E-1, true, false, null, {\"k\": {}}, "
       "[]],\n"
       "   \"NameShort\": null, \"n\": -0}, null,\r\n {} ]\n",
       {{"a", "", ""}, {}, {}}},
      // An exact match wins over a case-folded one; a later member replaces an earlier one.
      {R"([{"name":"exact","NAME":"folded","mac":"1","mac":"2"}])", {{"2", "", "folded"}}},
      // Escapes, surrogate pairs, UTF-8 kept as it is.
      {R"([{"name":"\"q\" \\ \/ \b\f\n\r\t \u0041\u00e9\u20AC \ud83d\ude00 Zürich"}])",
       {{"", "", "\"q\" \\ / \b\f\n\r\t Aé€ 😀 Zürich"}}},
      // Lone surrogates and invalid UTF-8 become U+FFFD.
      {"[{\"name\":\"\\ud83d x \\ude00 \\ud83d\\u0041 \xff \xc3\"}]",
       {{"", "",
         "\xEF\xBF\xBD x \xEF\xBF\xBD \xEF\xBF\xBD"
         "A \xEF\xBF\xBD \xEF\xBF\xBD"}}},
      {"[{\"name\":\"\xed\xa0\x80 \xe0\x80\xaf \xf4\x90\x80\x80\"}]",  // encoded surrogate,
                                                                       // overlong, > U+10FFFF
       {{"", "",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    std::vector<RegistryRecord> got;
    EXPECT_TRUE(ReadRegistryDocument(c.doc, got)) << c.doc;
    // The comparison covers the three decoded texts only; operator== leaves the two document views
    // out.
    EXPECT_EQ(got, c.want) << c.doc;
  }
}

// The list runs from wrong outer values through wrong field types and broken strings to malformed
// numbers and containers inside an unknown member, which must be checked although its value is
// dropped.
TEST(RegistryDocumentTest, RefusesWhatIsNotAListOfRecords) {
  const char* docs[] = {
      "",
      "   ",
      "{}",
      "\"x\"",
      "1",
      "[",
      "]",
      "[1]",
      "[true]",
      "[\"00:00:01\"]",
      "[[]]",
      "[{}",
      "[{},]",
      "[,{}]",
      "[{}] []",
      "[{}] x",
      "nul",
      "[nil]",
      R"([{"mac":1}])",
      R"([{"mac":true}])",
      R"([{"name":{}}])",
      R"([{"nameShort":[]}])",
      R"([{"mac":"a",}])",
      R"([{"mac" "a"}])",
      R"([{mac:"a"}])",
      R"([{"mac":"a" "name":"b"}])",
      R"([{"mac":"a\x"}])",
      R"([{"mac":"\u12"}])",
      R"([{"mac":"\u12G4"}])",
      "[{\"mac\":\"a\nb\"}]",
      R"([{"mac":"unterminated}])",
      R"([{"x":01}])",
      R"([{"x":-}])",
      R"([{"x":1.}])",
      R"([{"x":.5}])",
      R"([{"x":1e}])",
      R"([{"x":+1}])",
      R"([{"x":tru}])",
      R"([{"x":NaN}])",
      R"([{"x":[1,]}])",
      R"([{"x":{"a"}}])",
      R"([{"x":{"a":1,}}])",
      R"([{"x":{1:2}}])",
  };
  for (const char* doc : docs) {
    std::vector<RegistryRecord> got;
    EXPECT_FALSE(ReadRegistryDocument(doc, got)) << doc;
    // In "[{}] x" a whole record is read before the fault, so this shows that such records are
    // taken back.
    EXPECT_TRUE(got.empty()) << doc;
  }
  // Deep nesting inside an unknown member is refused, not a stack overflow.
  std::string deep = R"([{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  std::vector<RegistryRecord> got;
  // The brackets balance, so this is well-formed JSON, and only the depth limit of 512 refuses it.
  EXPECT_FALSE(ReadRegistryDocument(deep, got));
  // A hundred levels stay under the limit. The "mac" after them shows that reading resumes at the
  // right place once the nested value has been skipped.
  std::string fine =
      R"([{"x":)" + std::string(100, '[') + std::string(100, ']') + R"(,"mac":"m"}])";
  EXPECT_TRUE(ReadRegistryDocument(fine, got));
  // got is used for both calls; exactly one record here also shows that the list is cleared on
  // entry.
  EXPECT_EQ(got, (std::vector<RegistryRecord>{{"m", "", ""}}));
}

}  // namespace
}  // namespace tv::discovery::oui
