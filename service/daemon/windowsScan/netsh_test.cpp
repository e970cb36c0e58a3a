/*
 * Checks the netsh parsers on fixture listings, hand-made text and lines spoilt at random, without
 * starting netsh. Whole listings go through parseNetshOutput and are compared by record map or
 * count, while the pattern test goes one level down and holds NetshLineValue against a regular
 * expression for each line kind. Commands are replaced by lambdas returning a CommandResult, which
 * also show what words were asked for and whether two runs overlap. The tests share no state, so
 * they can run in any order.
 */
#include "daemon/windowsScan/netsh.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "kit/files.h"
#include "kit/strings.h"

namespace tv::windowsscan {
namespace {

// An unreadable file is a non-fatal failure: the test goes on with an empty text, so its later
// expectations fail too.
std::string Fixture(const std::string& name) {
  auto text = ReadFile(std::string(TV_TESTDATA) + "/" + name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : "";
}

// One listing, in the four languages netsh speaks here: English, Spanish (2,4 GHz with a
// no-break space, "Uso del canal" inside the BSS load block), Simplified and Traditional
// Chinese. The third network lists its stations before its BSS load line (no clients) and the
// fourth has no BSS load at all.
TEST(NetshNetworks, SameRecordsInEveryLanguage) {
  // Fields follow the struct's order: the first record is 802.11ax (6), the 5 GHz band, channel
  // 36, 3 stations, 20 percent.
  const NetshNetworks want = {
      {"02:74:76:41:50:01", {"02:74:76:41:50:01", 6, 5000, 36, 3, 20, "WPA2-PSK"}},
      {"02:74:76:41:50:02", {"02:74:76:41:50:02", 4, 2400, 6, 0, 0, "WPA2-PSK"}},
      {"0A:1B:2C:3D:4E:51", {"0A:1B:2C:3D:4E:51", 7, 6000, 37, 0, 100, "WPA3-SAE"}},
      {"0A:1B:2C:3D:4E:61", {"0A:1B:2C:3D:4E:61", 3, 2400, 11, 0, 0, "Open"}},
  };
  for (const char* file :
       {"networks-en.txt", "networks-es.txt", "networks-zh-hans.txt", "networks-zh-hant.txt"}) {
    auto [got, err] = parseNetshOutput(Fixture(file));
    EXPECT_FALSE(err) << file;
    EXPECT_EQ(got, want) << file;
  }
}

TEST(NetshNetworks, BadInputLeavesOutWhatItCannotRead) {
  std::string en = Fixture("networks-en.txt");
  struct Case {
    const char* name;
    std::string text;
    size_t records;
    bool error;
  };
  // Searching from the start again ends only because neither replacement contains the text it
  // replaces. The two spaces after "Channel" keep "Channel Utilization" out of it. "Canal" is also
  // the Spanish label, so only the radio type becomes unknown here.
  std::string french = en;
  for (auto [from, to] : {std::pair{"Radio type", "Type de radio"}, {"Channel  ", "Canal  "}}) {
    for (size_t at; (at = french.find(from)) != std::string::npos;)
      french.replace(at, std::string_view(from).size(), to);
  }
  // A BSSID line cut after "02:74" still counts, since any run of hex digits and colons is taken:
  // hence 2 records. In the 64 KiB case the full listing after the long line must stay unread,
  // leaving the one record of the first 400 bytes. The binary text needs its length of 16 given
  // because it starts with a NUL.
  const Case cases[] = {
      {"empty", "", 0, false},
      {"cut in a BSSID line", en.substr(0, en.find("02:74:76:41:50:02") + 5), 2, false},
      {"cut in a label", en.substr(0, en.find("Channel Utilization") + 7), 1, false},
      {"another language", "Nom de l'interface : Wi-Fi\r\n" + french, 4, false},
      {"a line over 64 KiB", en.substr(0, 400) + std::string(70000, 'x') + "\n" + en, 1, true},
      {"no line ends", std::string(1000, ':'), 0, false},
      {"binary", std::string("\0\xff\xfe BSSID 1 : \x80\x81", 16), 0, false},
  };
  for (const auto& c : cases) {
    auto [got, err] = parseNetshOutput(c.text);
    EXPECT_EQ(got.size(), c.records) << c.name;
    EXPECT_EQ(bool(err), c.error) << c.name;
  }
  // Unknown labels leave the values at zero; the BSSID lines still count.
  auto [fr, err] = parseNetshOutput(french);
  EXPECT_EQ(fr.at("02:74:76:41:50:01").WifiType, 0);
  // The band label was not replaced, so its value is still read after the unknown radio type line.
  EXPECT_EQ(fr.at("02:74:76:41:50:01").Band, 5000);
}

// Numbers too big for their field must give 0, not wrap: 70000 stations cut to 16 bits would be
// 4464. "802.11zz" fits the line pattern but names no generation, so it gives 0 as well.
TEST(NetshNetworks, ValuesOutOfRange) {
  std::string text =
      "    Authentication          : WPA9-Personal\r\n"
      "    BSSID 1                 : 02:74:76:41:50:01\r\n"
      "         Radio type         : 802.11zz\r\n"
      "         Channel            : 99999999999999999999 \r\n"
      "         Bss Load:\r\n"
      "             Connected Stations:        70000\r\n"
      "             Channel Utilization:       999 (391 %)\r\n";
  auto [got, err] = parseNetshOutput(text);
  // Fatal on purpose: the next line dereferences begin(), which an empty map does not allow.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->second, (WindowsBSSIDInfo{"02:74:76:41:50:01", 0, 0, 0, 0, 0, "Unknown"}));
}

// The per-BSSID lines are matched by hand; here against the patterns they stand for, over every
// line of the four listings and lines spoilt at random around them.
TEST(NetshNetworks, LineValuesAsTheirPatterns) {
  // RE2 objects can be neither copied nor moved, so the pairs hold pointers. Only the channel
  // pattern is anchored: without the ^, "uso del canal: 51 (20 %)" would also give channel 51.
  const std::pair<NetshLine, std::shared_ptr<RE2>> patterns[] = {
      {NetshLine::kBssid, std::make_shared<RE2>(R"(bssid \d+\s+:\s+([0-9a-fA-F:]+))")},
      {NetshLine::kRadioType,
       std::make_shared<RE2>(
           R"(\s*(?:radio type|tipo de radio|无线电波类型|無線電波類型)\s*:\s*(802\.11[a-z]+))")},
      {NetshLine::kBand,
       std::make_shared<RE2>(R"(\s*(?:band|banda|频带|頻帶)\s*:\s*(2[.,]4|5|6)\s*ghz)")},
      {NetshLine::kChannel, std::make_shared<RE2>(R"(^(?:channel|canal|頻道|频道)\s*:\s*(\d+))")},
      {NetshLine::kAuthentication,
       std::make_shared<RE2>(R"(\s*(?:authentication|autenticación|驗證|验证)\s*:\s*(.+))")},
      {NetshLine::kStations,
       std::make_shared<RE2>(
           R"(\s*(?:connected stations|estaciones conectadas|已連線站台|已连接站台)\s*:\s*(\d+))")},
      {NetshLine::kUtilization,
       std::make_shared<RE2>(
           R"(\s*(?:channel utilization|uso del canal|頻道最佳化|频道优化)\s*:\s*(\d+)\s*\(\d+ %\))")},
  };
  // Near misses and odd matches: "bssid 12: aa:bb" fails for want of a space before the colon, and
  // "band: 2.5 ghz band: 6 ghz" must go on to the second label and give 6. With "authentication :
  // \xffx" the dot cannot match the bad byte, so the value is the single space before it.
  std::vector<std::string> lines = {
      "bssid 1 :  aa:bb:cc:dd:ee:ff x",
      "bssid 12: aa:bb",
      "bssid 1 :aa",
      "xbssid 3\t:\t0a:1b bssid 4 : ff",
      "radio type radio type : 802.11ax",
      "radio type: 802.11",
      "tipo de radio\f:\r802.11be",
      "band: 2,4 ghz",
      "band : 2.4ghz",
      "banda: 5 ghz",
      "band: 2.5 ghz band: 6 ghz",
      "channel : 36x",
      "channel utilization: 51 (20 %)",
      "uso del canal: 51 (20 %) canal: 7",
      "频道优化: 7(3 %)",
      "頻道 : 149",
      "authentication : wpa2-personal\xff"
      "x",
      "authentication : \xffx",
      "authentication:\xffx",
      "autenticación:  \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xe0\x80\x80 \xf0\x8f\xbf\xbf",
      "验证 : wpa3-个人",
  };
  for (const char* name :
       {"networks-en.txt", "networks-es.txt", "networks-zh-hans.txt", "networks-zh-hant.txt"}) {
    const std::string listing = Fixture(name);
    for (auto line : Split(listing, '\n')) {
      std::string lowered(Trim(line));
      // Only ASCII letters are lowered, which leaves the bytes of accented and Chinese characters
      // intact.
      for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
      lines.push_back(lowered);
    }
  }
  // Characters the patterns turn on, plus bytes that are not UTF-8 alone; \xe9 is the first byte
  // of 频, so it looks like a character cut short.
  const std::vector<std::string> pieces = {" ", "\t", ":", "0", "7", "a", "f",    "g",  "h",
                                           "z", ".",  ",", "(", ")", "%", "\xff", "频", "\xe9"};
  // The fixed seed gives the same spoilt lines on each run, so a failure can be repeated.
  std::mt19937 rng(20261218);
  // Taken before the loop, which appends to the same vector and would otherwise never end.
  const size_t originals = lines.size();
  for (size_t i = 0; i < originals; i++) {
    for (int variant = 0; variant < 20; variant++) {
      std::string line = lines[i];
      for (int edits = 1 + int(rng() % 3); edits > 0; edits--) {
        // A byte offset, so an edit may split a character. It can equal the size, where nothing
        // can be erased and the piece is appended.
        size_t at = line.empty() ? 0 : rng() % (line.size() + 1);
        if (rng() % 3 == 0 && at < line.size())
          line.erase(at, 1);
        else
          line.insert(at, pieces[rng() % pieces.size()]);
      }
      lines.push_back(line);
    }
  }
  size_t matched = 0;
  for (const auto& line : lines) {
    for (const auto& [kind, re] : patterns) {
      std::string want;
      bool match = RE2::PartialMatch(line, *re, &want);
      auto got = NetshLineValue(kind, line);
      // Fatal, because *got below is undefined when the optional is empty.
      ASSERT_EQ(got.has_value(), match) << int(kind) << " [" << line << "]";
      if (match) {
        EXPECT_EQ(*got, want) << int(kind) << " [" << line << "]";
      }
      matched += match;
    }
  }
  // Guards against agreement on nothing: 2000 lines need more than 100 matches.
  EXPECT_GT(matched, lines.size() / 20);
}

TEST(NetshNetworks, SecurityNames) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Open", "Open"},          {"ABIERTA", "Open"},         {"开放", "Open"},
      {"開放", "Open"},          {"WPA-Personal", "WPA-PSK"}, {"wpa2-个人", "WPA2-PSK"},
      {"WPA3-個人", "WPA3-SAE"}, {"WPA-企业", "WPA-EAP"},     {"WPA2-Enterprise", "WPA2-EAP"},
      {"WPA3-企業", "WPA3-EAP"}, {"OWE", "Unknown"},          {"", "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(getSecurityStandard(c.text), c.want) << c.text;
}

TEST(NetshInterfaces, ConnectedNetwork) {
  struct Case {
    const char* name;
    std::string text;
    std::string bssid, ssid;
  };
  // The "AP BSSID" line comes first with another address (ending in 99) and must not be taken for
  // the BSSID line. The space after the SSID is trimmed.
  const std::string connected =
      "\r\nThere is 1 interface on the system:\r\n\r\n"
      "    Name                   : Wi-Fi\r\n"
      "    State                  : connected\r\n"
      "    SSID                   : Tivoran Lab \r\n"
      "    AP BSSID               : 02:74:76:41:50:99\r\n"
      "    BSSID                  : 02:74:76:41:50:01\r\n"
      "    Radio type             : 802.11ax\r\n";
  // Either half may be empty while the other is set. The literal is split after \x93 because the
  // "Ba" of "Bar" would be read as more hex digits.
  const Case cases[] = {
      {"connected", connected, "02:74:76:41:50:01", "Tivoran Lab"},
      {"disconnected",
       "\r\nThere is 1 interface on the system:\r\n\r\n    Name : Wi-Fi\r\n    State : "
       "disconnected\r\n",
       "", ""},
      {"no interface", "There is no wireless interface on the system.\r\n", "", ""},
      {"lower-case BSSID, LF line ends", "    ssid : x\n    bssid : aa:bb:cc:dd:ee:ff\n",
       "AA:BB:CC:DD:EE:FF", "x"},
      // netsh writes in the console's code page: Windows-1252 where the name is not UTF-8.
      {"Windows-1252 name", "    SSID : Caf\xE9-Libre \r\n    BSSID : 02:74:76:41:50:01\r\n",
       "02:74:76:41:50:01", "Caf\u00e9-Libre"},
      {"Windows-1252 quotes and euro sign",
       "    SSID : \x93"
       "Bar\x94 \x80\r\n",
       "", "\u201cBar\u201d \u20ac"},
      {"UTF-8 name stays", "    SSID : Caf\xC3\xA9 \xE2\x82\xAC\r\n", "", "Caf\u00e9 \u20ac"},
      {"name not UTF-8 before the BSSID line",
       "    SSID : \xFF\xFE\r\n    BSSID : 02:74:76:41:50:01\r\n", "02:74:76:41:50:01",
       "\u00ff\u00fe"},
  };
  for (const auto& c : cases) {
    auto [bssid, ssid] = parseConnectedNetwork(c.text);
    EXPECT_EQ(bssid, c.bssid) << c.name;
    EXPECT_EQ(ssid, c.ssid) << c.name;
  }

  // A failing netsh gives nothing.
  auto failing = [](const std::vector<std::string>&) {
    return util::CommandResult{"", "", NewError("exit status 1")};
  };
  EXPECT_EQ(GetConnectedNetworkInfo(failing), (std::pair<std::string, std::string>{}));
  std::vector<std::string> asked;
  auto ok = [&](const std::vector<std::string>& words) {
    asked = words;
    return util::CommandResult{connected, "", {}};
  };
  EXPECT_EQ(GetConnectedNetworkInfo(ok).first, "02:74:76:41:50:01");
  EXPECT_EQ(asked, (std::vector<std::string>{"netsh.exe", "wlan", "show", "interfaces"}));
}

// A scan's two listings run at once: each listing here waits until the other has started, which
// one after the other would never see (the first gives up after 10 s).
TEST(NetshListings, RunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> started;
  auto run = [&](const std::vector<std::string>& words) {
    std::unique_lock l(mu);
    started.insert(words[3]);
    cv.notify_all();
    // Waiting releases the mutex, which lets the other listing in. Run in sequence, only the first
    // would fail, as the second finds both names already in the set; so both errors are checked
    // below.
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return started.size() == 2; }))
      return util::CommandResult{"", "", NewError("ran alone")};
    return util::CommandResult{words[3] + " listing", "", {}};
  };
  auto listings = RunNetshListings(run);
  EXPECT_FALSE(listings.networks.error);
  EXPECT_FALSE(listings.interfaces.error);
  // Each output carries its own command's word, so swapped results would show.
  EXPECT_EQ(listings.networks.out, "networks listing");
  EXPECT_EQ(listings.interfaces.out, "interfaces listing");
}

}  // namespace
}  // namespace tv::windowsscan
