/*
 * Pins down how ICE input from outside is read: the cloud's server list, candidates in JSON, and
 * local addresses in text form. Tables of texts go through GetServers, Candidate decoding and
 * UdpFromString, and the results are compared in their text form, so a row shows both input and
 * outcome. Malformed input must be skipped or refused without a trace, while a null configuration
 * or an empty address text must end the process. The tests share no state and may run in any
 * order.
 */
#include "peer-link/wayspan/ice.h"

#include <gtest/gtest.h>

namespace tv::peerlink::wayspan {
namespace {

// Literal addresses only: a host name would send a DNS query from the machine's namespace.
TEST(GetServers, ChoosesTheFirstUsableStunAndTurnEntries) {
  // An expected text of nullopt means that no server of that kind may be chosen.
  struct Case {
    const char* name;
    IceConfig cfg;
    std::optional<std::string> stun, turn;
  };
  // An entry is written as {urls, username, credential}. In the "unresolvable" row the first
  // address does not parse and port 70000 is above 65535, so the third entry is taken. In the
  // "first url" row the stuns URL comes first and rules out the whole entry, although a usable
  // stun URL follows it.
  const std::vector<Case> cases = {
      {"turn without transport is skipped",
       {{{"turn:198.19.0.14:3478"}, "u", "p"}, {{"stun:198.19.0.14:3478"}, "", ""}},
       "198.19.0.14:3478",
       std::nullopt},
      {"first usable stun wins",
       {{{"stun:198.19.0.1:1000"}, "", ""}, {{"stun:198.19.0.2:2000"}, "", ""}},
       "198.19.0.1:1000",
       std::nullopt},
      {"unresolvable entry skipped",
       {{{"stun:[::zz]:3478"}, "", ""},
        {{"stun:198.19.0.2:70000"}, "", ""},
        {{"stun:198.19.0.3:3478"}, "", ""}},
       "198.19.0.3:3478",
       std::nullopt},
      {"no port and port 0 give 3478",
       {{{"stun:198.19.0.5"}, "", ""}, {{"turn:198.19.0.6:0?transport=udp"}, "", ""}},
       "198.19.0.5:3478",
       "198.19.0.6:3478"},
      {"only the first url of an entry counts",
       {{{"stuns:198.19.0.7:5349", "stun:198.19.0.8:3478"}, "", ""}},
       std::nullopt,
       std::nullopt},
      {"turn over udp, scheme in any case",
       {{{"TURN:198.19.0.9:3478?transport=udp"}, "u", "p"}, {{"Stun:[2001:db8::1]:3478"}, "", ""}},
       "[2001:db8::1]:3478",
       "198.19.0.9:3478"},
      {"other transports and schemes are not used",
       {{{"turn:198.19.0.9:3478?transport=tcp"}, "", ""},
        {{"turns:198.19.0.9:5349?transport=udp"}, "", ""},
        {{}, "", ""},
        {{"stun:198.19.0.10?x=1#frag"}, "", ""}},
       "198.19.0.10:3478",
       std::nullopt},
  };
  for (const auto& c : cases) {
    Servers s = GetServers(c.cfg);
    EXPECT_EQ(s.stun.has_value(), c.stun.has_value()) << c.name;
    // The presence check above does not stop the test, so both sides are tested again before
    // either is dereferenced.
    if (s.stun && c.stun) {
      EXPECT_EQ(s.stun->Addr.String(), *c.stun) << c.name;
    }
    EXPECT_EQ(s.turn.has_value(), c.turn.has_value()) << c.name;
    if (s.turn && c.turn) {
      EXPECT_EQ(s.turn->Addr.String(), *c.turn) << c.name;
    }
  }
}

// The second entry has no username or credential in its JSON, which must decode without an error
// and leave both empty.
TEST(GetServers, CarriesTheCredentialsAndReadsTheCloudsJson) {
  IceConfig cfg;
  ASSERT_FALSE(json::Decode(R"([{"urls":["turn:198.19.0.14:3478?transport=udp"],
    "username":"1700000000:client","credential":"c2VjcmV0"},{"urls":["stun:198.19.0.14"]}])",
                            cfg));
  Servers s = GetServers(&cfg);
  ASSERT_TRUE(s.turn && s.stun);
  EXPECT_EQ(std::string(s.turn->auth.Username.begin(), s.turn->auth.Username.end()),
            "1700000000:client");
  EXPECT_EQ(s.turn->auth.Password, "c2VjcmV0");
  EXPECT_TRUE(s.stun->auth.Username.empty());
  // Encoding writes the absent fields as empty strings, so the output is longer than the text that
  // was read.
  EXPECT_EQ(json::Encode(cfg[1]), R"({"urls":["stun:198.19.0.14"],"username":"","credential":""})");
}

TEST(GetServersDeathTest, NullConfigurationIsFatal) {
  // The threadsafe style runs the test binary anew for the dying statement instead of continuing
  // in a bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GetServers(nullptr), "GetServers: Cannot get servers from a nil ice config");
}

// The unknown type "something-new" must survive unchanged, because a remote side may send types
// that this library does not make.
TEST(Candidate, JsonFormRoundTrips) {
  for (const char* text : {R"({"type":"reflex","addr":"203.0.113.7:61204"})",
                           R"({"type":"iface","addr":"[2001:db8::1]:5000"})",
                           R"({"type":"something-new","addr":"198.18.0.10:1"})"}) {
    Candidate c;
    ASSERT_FALSE(json::Decode(text, c)) << text;
    EXPECT_EQ(json::Encode(c), text);
  }
  // Keys match in any letter case and in any order.
  Candidate c;
  ASSERT_FALSE(json::Decode(R"({"ADDR":"203.0.113.7:61204","Type":"reflex"})", c));
  EXPECT_EQ(c.String(), "reflex:203.0.113.7:61204");
}

// The rows cover a missing or empty address, a missing, empty or too large port, a missing host,
// IPv6 with absent or unclosed brackets, wrong JSON types, and an array in place of an object.
TEST(Candidate, MalformedAddressesAreRefusedAndLeaveTheCandidateAsItWas) {
  const Candidate before{"iface", *UDPAddr::Parse("198.18.0.10:4000")};
  for (const char* text : {
           R"({"type":"iface"})",
           R"({"type":"iface","addr":""})",
           R"({"type":"iface","addr":"198.18.0.1"})",
           R"({"type":"iface","addr":"198.18.0.1:"})",
           R"({"type":"iface","addr":"198.18.0.1:65536"})",
           R"({"type":"iface","addr":":5000"})",
           R"({"type":"iface","addr":"2001:db8::1:5000"})",
           R"({"type":"iface","addr":"[2001:db8::1:5000"})",
           R"({"type":"iface","addr":"[::zz]:5000"})",
           R"({"type":"iface","addr":5000})",
           R"({"type":7,"addr":"198.18.0.1:5"})",
           R"(["iface","198.18.0.1:5"])",
       }) {
    // Each text starts from a fresh copy, so a partial write, such as a new Type before a bad
    // address, shows up in the comparison.
    Candidate c = before;
    EXPECT_TRUE(json::Decode(text, c)) << text;
    EXPECT_EQ(c, before) << text;
  }
}

// Control bytes come out as hex escapes, newline as \x0a, so a type from the other side cannot
// break a log line. A type of 100 characters is cut to 32 and marked with three dots.
TEST(Candidate, TextFormKeepsOutsideTypesOnOneShortLine) {
  Candidate c{"evil\ntype\x7f", *UDPAddr::Parse("198.18.0.10:1")};
  EXPECT_EQ(c.String(), "evil\\x0atype\\x7f:198.18.0.10:1");
  c.Type = std::string(100, 'x');
  EXPECT_EQ(c.String(), std::string(32, 'x') + "...:198.18.0.10:1");
}

TEST(UdpFromString, OnlyGlobalUnicastAddresses) {
  struct Case {
    const char* text;
    const char* want;  // null: nothing
  };
  for (auto c :
       {Case{"198.18.0.10/24", "198.18.0.10:0"}, Case{"10.1.2.3/8", "10.1.2.3:0"},
        Case{"192.168.1.9/0", "192.168.1.9:0"}, Case{"2001:db8::1/64", "[2001:db8::1]:0"},
        Case{"::ffff:198.18.0.1/128", "198.18.0.1:0"}, Case{"127.0.0.1/8", nullptr},
        Case{"169.254.1.1/16", nullptr}, Case{"fe80::1/64", nullptr}, Case{"224.0.0.1/4", nullptr},
        Case{"ff02::1/16", nullptr}, Case{"255.255.255.255/32", nullptr},
        Case{"0.0.0.0/0", nullptr}, Case{"::/0", nullptr}, Case{"::1/128", nullptr},
        Case{"1.2.3.4/33", nullptr}, Case{"2001:db8::1/129", nullptr}, Case{"1.2.3.4", nullptr},
        Case{"1.2.3.4/", nullptr}, Case{"x/1", nullptr}}) {
    auto got = UdpFromString(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->String(), c.want) << c.text;
    }
  }
}

TEST(UdpFromStringDeathTest, EmptyTextIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(UdpFromString(""), "UdpFromString: Cannot create a UDP addr from an empty string");
}

// Naming "lo" explicitly does not bring loopback back, and an unknown name gives an empty list,
// not an error.
TEST(GetIfaceAddrs, ListedNamesOnlyAndNeverLoopback) {
  EXPECT_EQ((Interfaces{{"eth0", "wlan0"}}.String()), "[eth0 wlan0]");
  EXPECT_EQ(Interfaces{}.String(), "[]");
  EXPECT_TRUE(GetIfaceAddrs(Interfaces{{"lo"}}).empty());
  EXPECT_TRUE(GetIfaceAddrs(Interfaces{{"no-such-interface"}}).empty());
  // An empty filter means every interface. The result depends on the machine, so just the form is
  // checked; rfind with position 0 tests for a prefix.
  for (const auto& a : GetIfaceAddrs({})) {
    EXPECT_NE(a.find('/'), std::string::npos) << a;
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
  }
}

}  // namespace
}  // namespace tv::peerlink::wayspan
