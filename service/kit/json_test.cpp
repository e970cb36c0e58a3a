/*
 * Checks the JSON layer from outside by encoding and decoding small records and comparing the
 * resulting bytes, values or error texts exactly. Two nested records are shared by the write and
 * read tests, and each test builds its own instances, so no state passes between tests. Write
 * tests pin field order, flags, escapes, number forms and indentation. Read tests pin key
 * matching, null handling, type errors and the repair of broken text, and also feed decoded
 * records back through the writer. Changing any output byte or error wording in the layer will
 * show up here.
 */
#include "json.h"

#include <gtest/gtest.h>

namespace tv::json {
namespace {

// The omit flag on the count makes Inner{"x", 0} encode as {"name":"x"}, while a count of 3 is
// written.
struct Inner {
  std::string name;
  int64_t count = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(Field("name", &Inner::name), Field("count", &Inner::count, kOmitEmpty));
  }
};

struct Outer {
  std::string zeta;  // declared first: written first, whatever its name
  bool alpha = false;
  double ratio = 0;
  std::optional<Inner> inner;
  std::vector<int64_t> values;
  // Same type as the list above, but its field carries kNullIfEmpty: when both are empty, one is
  // written as [] and this one as null.
  std::vector<int64_t> maybe;
  std::map<std::string, int64_t> byName;
  Number lat;
  static constexpr auto JsonFields() {
    return std::make_tuple(Field("zeta", &Outer::zeta), Field("alpha", &Outer::alpha),
                           Field("ratio", &Outer::ratio), Field("inner", &Outer::inner),
                           Field("values", &Outer::values),
                           Field("maybe", &Outer::maybe, kNullIfEmpty),
                           Field("byName", &Outer::byName), Field("lat", &Outer::lat));
  }
};

TEST(JsonWrite, GoldenBytes) {
  Outer o;
  o.zeta = "<a href=\"x\">&</a>";
  o.ratio = 0.1;
  // Map keys come out in byte order, so "C" (0x43) precedes "a" (0x61) and "b".
  o.byName = {{"b", 2}, {"a", 1}, {"C", 3}};
  o.lat.text = "50.07550049";
  EXPECT_EQ(
      Encode(o),
      R"({"zeta":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","alpha":false,"ratio":0.1,"inner":null,)"
      R"("values":[],"maybe":null,"byName":{"C":3,"a":1,"b":2},"lat":50.07550049})");

  o.inner = Inner{"x", 0};
  o.maybe = {1};
  o.lat.text = "";
  std::string s = Encode(o);
  EXPECT_NE(s.find(R"("inner":{"name":"x"})"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("maybe":[1])"), std::string::npos) << s;
  // The closing brace in the pattern also pins this field as the last one written.
  EXPECT_NE(s.find(R"("lat":0})"), std::string::npos) << "an empty number text is written as 0";
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"back\\slash \"q\"", R"("back\\slash \"q\"")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff"
       "x",
       R"("bad\ufffdx")"},
      {"\xc3", R"("\ufffd")"},                      // truncated sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.want) << c.in;
}

// Each value is encoded while the table is built, because the inputs differ in type and the type
// picks the writer method. The float case depends on that: widened to double, 50.0755f would print
// as 50.07550048828125. Plain decimals run up to 1e20 and down to 0.000001; 1e21 and 1e-7 switch
// to exponent form.
TEST(JsonWrite, Numbers) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Encode(int64_t(-9223372036854775807 - 1)), "-9223372036854775808"},
      {Encode(uint64_t(18446744073709551615u)), "18446744073709551615"},
      {Encode(1.0), "1"},
      {Encode(1e21), "1e+21"},
      {Encode(1e20), "100000000000000000000"},
      {Encode(1e-7), "1e-7"},
      {Encode(0.000001), "0.000001"},
      {Encode(float(50.0755)), "50.0755"},
      {Encode(std::numeric_limits<double>::quiet_NaN()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonWrite, IndentedForm) {
  Outer o;
  o.values = {1, 2};
  o.inner = Inner{"n", 3};
  EXPECT_EQ(EncodeIndent(o), R"({
  "zeta": "",
  "alpha": false,
  "ratio": 0,
  "inner": {
    "name": "n",
    "count": 3
  },
  "values": [
    1,
    2
  ],
  "maybe": null,
  "byName": {},
  "lat": 0
})");
}

TEST(JsonRead, KeysTypesAndNulls) {
  Outer o;
  o.zeta = "kept";
  o.values = {9};
  // Both spellings of "alpha" are present, so the exact one must win, while "Ratio" and "NAME"
  // have only a caseless match. The optional record starts out empty and is created before its
  // fields are read.
  Error e =
      Decode(R"({"ALPHA":true,"alpha":false,"Ratio":2.5,"unknown":{"deep":[1,2]},"values":null,)"
             R"("inner":{"NAME":"n","count":4},"byName":{"x":1},"lat":-122.41940308000})",
             o);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_FALSE(o.alpha) << "an exact key wins over a case-insensitive one";
  EXPECT_EQ(o.ratio, 2.5);
  EXPECT_EQ(o.zeta, "kept") << "absent keys keep the value";
  EXPECT_TRUE(o.values.empty()) << "null empties a list";
  ASSERT_TRUE(o.inner);
  EXPECT_EQ(o.inner->name, "n");
  EXPECT_EQ(o.inner->count, 4);
  EXPECT_EQ(o.lat.text, "-122.41940308000") << "number text kept exactly";
  EXPECT_EQ(Encode(o.lat), "-122.41940308000");
}

TEST(JsonRead, Errors) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"zeta":1})", "json: cannot unmarshal number 1 into field \"zeta\" of type string"},
      {R"({"inner":{"count":1.5}})",
       "json: cannot unmarshal number 1.5 into field \"count\" of type int"},
      {R"({"inner":{"count":99999999999999999999}})",
       "json: cannot unmarshal number 99999999999999999999 into field \"count\" of type int"},
      {R"({"values":{}})", "json: cannot unmarshal object into field \"values\" of type array"},
      {R"([1])", "json: cannot unmarshal array into type object"},
      {"", "unexpected end of JSON input"},
      {R"({"zeta":)", "unexpected end of JSON input"},
      {R"({"zeta":"x"} x)", "invalid character 'x' in JSON input"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps values read by an earlier one out of the next.
    Outer o;
    EXPECT_EQ(Decode(c.text, o).Message(), c.want) << c.text;
  }
  // A wrong type does not stop the rest of the document from being read.
  Outer o;
  // An Error converts to true when it is set, so this expects a failure even though the later
  // field is still filled in.
  EXPECT_TRUE(Decode(R"({"zeta":1,"alpha":true})", o));
  EXPECT_TRUE(o.alpha);
  // The stream form takes the first value and tells an empty input apart.
  EXPECT_FALSE(Decode(R"({"alpha":true} trailing)", o, true));
  EXPECT_EQ(Decode("  \n", o, true), ErrEof());
}

// Pages cut strings inside emoji and radios name networks with any bytes: such text reads as
// U+FFFD, one per bad byte or lone surrogate, as the writer writes it. Other faults still fail.
TEST(JsonRead, BrokenTextReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string want;  // the decoded "name"
  } cases[] = {
      {R"({"name":"a\ud800b"})", "a" + fffd + "b"},
      {R"({"name":"a\udc00b"})", "a" + fffd + "b"},
      {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"name":"\ud83d\u0041"})", fffd + "A"},
      {R"({"name":"\ud800\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80"},
      {R"({"name":"x\ud800"})", "x" + fffd},
      {"{\"name\":\"caf\xE9\"}", "caf" + fffd},
      {"{\"name\":\"\xC3\xA9\xFF\xC0\xAF\"}", "\xC3\xA9" + fffd + fffd + fffd},
      {"{\"name\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},
      {"{\"name\":\"\xE2\x82\"}", fffd + fffd},
      {"{\"na\xFFme\":\"k\",\"name\":\"v\"}", "v"},
      {R"({"name":"\\ud800"})", "\\ud800"},
  };
  for (const auto& c : cases) {
    Inner in;
    Error e = Decode(c.text, in);
    ASSERT_FALSE(e) << c.text << ": " << e.Message();
    EXPECT_EQ(in.name, c.want) << c.text;
    Inner again;
    // U+FFFD is itself valid UTF-8, so the second pass leaves it unchanged.
    ASSERT_FALSE(Decode(Encode(in), again)) << "what was read writes and reads back";
    EXPECT_EQ(again.name, c.want);
  }
  for (std::string bad : {std::string("{\"name\":\"a\x01b\"}"), std::string("{\xFF:1}"),
                          std::string(R"({"name":"\ud80"})"), std::string(R"({"name":"\x"})"),
                          std::string("{\"name\":\"\xE9")}) {
    Inner in;
    EXPECT_TRUE(Decode(bad, in)) << "still refused: " << bad;
  }
}

TEST(JsonRead, DeepNestingIsRefusedNotCrashed) {
  // Far beyond the 512-level limit, so the parser has to return an error instead of using up the
  // stack.
  std::string deep(100000, '[');
  auto r = Parse(deep);
  EXPECT_FALSE(r.ok());
}

TEST(JsonRead, ValueRoundTripKeepsOrder) {
  auto v = Parse(R"({"b":1,"a":[true,null,"s",1.50]})");
  ASSERT_TRUE(v.ok());
  // Unlike a map, a parsed object keeps document order, so "b" stays ahead of "a"; 1.50 keeps its
  // final zero because numbers are held as text.
  EXPECT_EQ(Encode(*v), R"({"b":1,"a":[true,null,"s",1.50]})");
}

}  // namespace
}  // namespace tv::json
