/*
 * Checks the interface parsers against sample Windows output, hand-made odd input and one
 * simulated Wi-Fi world. The samples are written with bare line feeds and turned into CRLF text,
 * because the parsers split at CRLF and would otherwise see a single long line. A parser's table
 * is then compared field by field, keyed by upper-case MAC with colons. Input without a usable
 * line must give an empty table. The system-interface test feeds hand-built records, so its result
 * does not depend on the network of the machine it runs on.
 */
#include "daemon/interfaces/parsers/parsers.h"

#include <gtest/gtest.h>

#include "platform/wifi/wifi_world.h"
#include "platform/wincmd/windows_text.h"

namespace tv::interfaces::parsers {
namespace {

// Windows' own line ends.
std::string Crlf(const std::string& text) {
  // Puts a carriage return before every line feed, so the input must hold bare line feeds: a CRLF
  // already in it would come out with two carriage returns.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The text starts with a line feed, which the parser trims off. Without that trim the heading
// would be the second line and the underline would be taken for the first data line.
const std::string kNetAdapter = Crlf(R"(
IfIndex Status       MacAddress        LinkSpeed
------- ------       ----------        ---------
     12 Up           00-15-5D-01-02-03 1 Gbps
      7 Up           00-11-22-33-44-55 2.5 Gbps
     19 Up           3C-A6-F6-11-22-33 866.7 Mbps
     21 Disconnected 3C-A6-F6-11-22-44 0 bps
      4 Up           0A-00-27-00-00-04 1.0 Gbps
      9 Not Present  0A-00-27-00-00-09 0 bps
      3 Up           0A-00-27-00-00-03 100 Mbps
     30 Up           0A-00-27-00-00-03 10 Mbps


)");

// Eight lines give five entries. Disconnected and Not Present are not Up, and the later of the two
// lines for 0A:00:27:00:00:03 replaces the earlier one, leaving index 30 and class E. Speeds are
// matched by their exact text, so 866.7 Mbps and 1.0 Gbps keep their entries but have an empty
// class.
TEST(GetNetAdapter, UpLinesWithTheirSpeedClass) {
  auto t = ParseGetNetAdapterConfiguration(kNetAdapter);
  struct Want {
    const char *mac, *id, *cls;
  } wants[] = {{"00:15:5D:01:02:03", "12", "GbE"},
               {"00:11:22:33:44:55", "7", "2.5GbE"},
               {"3C:A6:F6:11:22:33", "19", ""},
               {"0A:00:27:00:00:04", "4", ""},
               {"0A:00:27:00:00:03", "30", "E"}};
  ASSERT_EQ(t.size(), std::size(wants));
  for (const auto& w : wants) {
    // Looked up with count first, because operator[] would insert an empty entry for a missing
    // MAC.
    ASSERT_TRUE(t.count(w.mac)) << w.mac;
    EXPECT_EQ(t[w.mac].Id, w.id) << w.mac;
    EXPECT_EQ(t[w.mac].EthSpeed, w.cls) << w.mac;
    EXPECT_EQ(t[w.mac].Mac, w.mac);
  }
  // Header and underline only, empty, garbage and a line cut short give nothing.
  for (const std::string& odd :
       {Crlf("\nIfIndex Status MacAddress LinkSpeed\n------- ------ ---------- ---------\n\n"),
        std::string(), std::string("\xff\xfe garbage \x01"), Crlf("a\nb\n     12 Up  00-15-5D"),
        std::string("IfIndex Status\n------\n12 Up 00-15-5D-01-02-03 1 Gbps")})
    EXPECT_TRUE(ParseGetNetAdapterConfiguration(odd).empty()) << odd;
}

// The metrics read are 25, 5, 25, 20 and 40; x5 is no number, so index 19 drops out. The line
// holding only 20 has a single field, which serves as both index and metric, and so lands between
// 5 and 25. Indexes 12 and 1 tie at 25 and stay in table order. The index itself is not checked,
// which is why oops is returned.
TEST(GetNetIPInterface, IndexesByMetric) {
  EXPECT_EQ(ParseGetNetipInterfaceOrdered(Crlf(R"(
IfIndex InterfaceMetric
------- ---------------
     12              25
      7               5
      1              25
     19              x5
     20
     oops            40


)")),
            (std::vector<std::string>{"7", "20", "12", "1", "oops"}));
  EXPECT_TRUE(ParseGetNetipInterfaceOrdered("").empty());
  // Data starts at the third line, so a heading and an underline alone give no entry.
  EXPECT_TRUE(ParseGetNetipInterfaceOrdered("IfIndex InterfaceMetric\r\n---").empty());
}

// Blank lines cut this text into four blocks: the count line, the two interfaces and the hosted
// network. Only the first interface has a Profile line. Software Off has no separator and
// continues Radio status.
const std::string kNetshTwo = Crlf(R"(
There are 2 interfaces on the system:

    Name                   : Wi-Fi
    Description            : Intel(R) Wi-Fi 6 AX201 160MHz
    GUID                   : 6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14
    Physical address       : 3c:a6:f6:11:22:33
    State                  : connected
    SSID                   : Café
    BSSID                  : 74:ac:b9:10:20:30
    Network type           : Infrastructure
    Radio type             : 802.11ax
    Authentication         : WPA2-Personal
    Cipher                 : CCMP
    Connection mode        : Auto Connect
    Band                   : 5 GHz
    Channel                : 44
    Receive rate (Mbps)    : 866.7
    Transmit rate (Mbps)   : 702
    Signal                 : 80%
    Profile                : Café

    Name                   : Wi-Fi 2
    Description            : USB Wireless
    GUID                   : 0d2c1f3a-0000-4b7a-9f21-3d5e7a9b0c14
    Physical address       : 3c:a6:f6:11:22:44
    State                  : disconnected
    Radio status           : Hardware On
                             Software Off

    Hosted network status  : Not available
)");

TEST(NetshWlan, ConnectedInterfacesOnly) {
  auto t = ParseNetshWlanOutput(kNetshTwo);
  ASSERT_EQ(t.size(), 1u);
  const auto& i = t["3C:A6:F6:11:22:33"];
  EXPECT_EQ(i.Id, "3C:A6:F6:11:22:33");
  EXPECT_EQ(i.Name, "Café");
  EXPECT_EQ(i.Ratebps, 908800819);  // 866.7 x 1024 x 1024, fraction dropped
  // Ratebps and RxRateBps both come from the receive rate; the transmit rate has a field of its
  // own.
  EXPECT_EQ(i.RxRateBps, 908800819.0);
  EXPECT_EQ(i.TxRateBps, 736100352.0);
  EXPECT_EQ(i.Wireless.Ssid, "Café");
  EXPECT_EQ(i.Wireless.Bssid, "74:AC:B9:10:20:30");
  // 80% becomes 80 x 0.5 - 100 = -60.
  EXPECT_EQ(i.Wireless.Signal, -60.0);
  EXPECT_EQ(i.Wireless.Frequency, 5000);
  EXPECT_EQ(i.Wireless.Channel, 44);
  EXPECT_EQ(i.Wireless.Version, 6);
}

// Each case adds lines to an interface that has only a MAC, so a field the case leaves out shows
// its default: -100 for the signal, because a missing quality counts as 0%, and 0 for the other
// numbers. Unreadable values end the same way: 1e3 is not a plain whole number, 1e400 is not
// finite, and 802.11AX fails the case-sensitive match.
TEST(NetshWlan, FieldEdges) {
  struct Case {
    std::string lines;  // the interface's lines after its MAC
    double signal;
    int64_t frequency, channel, version, ratebps;
    std::string ssid;
  } cases[] = {
      {"    Signal : 0%\n    Profile : x\n", -100, 0, 0, 0, 0, "x"},
      {"    Signal : 100%\n    Band : 2.4 GHz\n    Profile : x\n", -50, 2400, 0, 0, 0, "x"},
      {"    Band : 6 GHz\n    Radio type : 802.11be\n    Profile : x\n", -100, 6000, 0, 7, 0, "x"},
      {"    Radio type : 802.11AX\n    Channel : 1e3\n    Profile : x\n", -100, 0, 0, 0, 0, "x"},
      {"    Receive rate (Mbps) : 1e400\n    Signal : strong\n    Profile : x\n", -100, 0, 0, 0, 0,
       "x"},
      {"    Receive rate (Mbps) : 1201\n    Channel : 149\n    Profile : x\n", -100, 0, 149, 0,
       1259339776, "x"},
      // Not UTF-8: the byte E9 is Windows-1252's é; a NUL goes.
      {std::string("    Profile : Caf\xE9") + '\0' + "\n", -100, 0, 0, 0, 0, "Café"},
      {"    Profile : a:b: c \n", -100, 0, 0, 0, 0, "a:b: c"},
  };
  for (const auto& c : cases) {
    auto t = ParseNetshWlanOutput(Crlf("    Physical address : 02:00:00:00:00:01\n" + c.lines));
    ASSERT_EQ(t.size(), 1u) << c.lines;
    const auto& i = t.begin()->second;
    EXPECT_EQ(i.Wireless.Signal, c.signal) << c.lines;
    EXPECT_EQ(i.Wireless.Frequency, c.frequency) << c.lines;
    EXPECT_EQ(i.Wireless.Channel, c.channel) << c.lines;
    EXPECT_EQ(i.Wireless.Version, c.version) << c.lines;
    EXPECT_EQ(i.Ratebps, c.ratebps) << c.lines;
    EXPECT_EQ(i.Wireless.Ssid, c.ssid) << c.lines;
  }
  // Another language's labels, truncation before the profile, nothing at all, garbage.
  for (const std::string& odd :
       {Crlf("    Nombre : Wi-Fi\n    Perfil : Casa\n    Dirección física : 02:00:00:00:00:01\n"),
        Crlf("    Physical address : 02:00:00:00:00:01\n    State : conn"), std::string(),
        std::string(":\r\n::\r\n\r\n\r\n\x01\x02"),
        std::string("There is no wireless interface "
                    "on the system.\r\n")})
    EXPECT_TRUE(ParseNetshWlanOutput(odd).empty()) << odd;
}

// Feeds the parser the text of the program's own netsh formatter, so a label or layout changed on
// one side only makes this test fail.
TEST(NetshWlan, ReadsWhatTheStandInPrints) {
  std::string error;
  auto world = tv::lab::wifi::ParseWorld(R"({
    "interface": {"mac": "02:74:76:57:4c:01",
                  "connected": {"bssid": "02:74:76:41:50:01", "receiveRateMbps": 1201,
                                "transmitRateMbps": 960.7}},
    "accessPoints": [{"ssidHex": "546976e972616e", "bssid": "02:74:76:41:50:01", "rssi": -54,
                      "band": "6", "channel": 37, "standard": "be", "width": 320}]})",
                                         &error);
  ASSERT_TRUE(world) << error;
  auto t = ParseNetshWlanOutput(platform::wincmd::FormatNetshInterfaces(&*world).out);
  ASSERT_EQ(t.size(), 1u);
  const auto& i = t["02:74:76:57:4C:01"];
  EXPECT_EQ(i.Wireless.Ssid, "Tivéran");
  EXPECT_EQ(i.Wireless.Bssid, "02:74:76:41:50:01");
  // The netsh text carries a percentage, not the rssi: 92% reads back as 92 x 0.5 - 100 = -54.
  EXPECT_EQ(i.Wireless.Signal, -54.0);
  EXPECT_EQ(i.Wireless.Frequency, 6000);
  EXPECT_EQ(i.Wireless.Channel, 37);
  EXPECT_EQ(i.Wireless.Version, 7);
  EXPECT_EQ(i.Ratebps, 1259339776);
  // 960.7 x 1024 x 1024 is 1007366963.2, and the fraction is dropped.
  EXPECT_EQ(i.TxRateBps, 1007366963.0);
}

TEST(ValuesToMap, KeysValuesAndContinuations) {
  // The order of these lines matters, because a line without a key depends on the line before it.
  // Software Off follows a keyed line and joins Radio status, while third follows a line without a
  // key and goes to the empty key.
  auto m = parseValuesToMap(
      {"    Name     : Wi-Fi", "    BSSID    : 74:ac:b9:10:20:30", "    Radio status : Hardware On",
       "          Software Off", "          third", "", "    Name : second", ": no label",
       "x:", "Signal:80%"},
      ':');
  // A line that begins with the separator has no label: it continues the key before it.
  EXPECT_EQ(m["Name"], (std::vector<std::string>{"Wi-Fi", "second", "no label"}));
  EXPECT_EQ(m["BSSID"], (std::vector<std::string>{"74:ac:b9:10:20:30"}));
  EXPECT_EQ(m["Radio status"], (std::vector<std::string>{"Hardware On", "Software Off"}));
  // A second line in a row without a key continues the empty key.
  EXPECT_EQ(m[""], (std::vector<std::string>{"third", "", ""}));
  // The label's last character is taken for the blank before the separator.
  EXPECT_EQ(m["Signa"], (std::vector<std::string>{"80%"}));
  // The label x loses its only character and leaves no key. As the line before it had none either,
  // its empty value is the last one under the empty key.
  EXPECT_EQ(m.count("x"), 0u);
  // The transform sees the key already trimmed. It is a plain function pointer, so a lambda passed
  // here cannot capture anything.
  auto upper = parseValuesToMap({"  name : v"}, ':', [](std::string k) {
    for (char& c : k) c = char(std::toupper(c));
    return k;
  });
  EXPECT_EQ(upper["NAME"], (std::vector<std::string>{"v"}));
}

TEST(ValuesToMap, Windows1252) {
  EXPECT_EQ(*decodeWindows1252ToUTF8("Caf\xE9 \x80 \x9F"), "Café € Ÿ");
  // The explicit length is needed, as a string built from the bare literal would end at the NUL.
  EXPECT_EQ(*decodeWindows1252ToUTF8(std::string("a\0b", 3)), "ab");
  // Windows-1252 assigns no character to byte 81; it passes through as the code point of the same
  // number, two bytes in UTF-8.
  EXPECT_EQ(*decodeWindows1252ToUTF8("\x81"), "\xC2\x81");
}

// lo lacks broadcast, v6only has no IPv4 address and down is not up, so only eth0 and tun0 remain.
TEST(SystemInterfaces, UpBroadcastAndIPv4Only) {
  std::vector<SystemInterface> system = {
      {"lo", true, false, "", {{"127.0.0.1", "255.0.0.0", true}}},
      {"v6only", true, true, "02:00:00:00:00:01", {{"fe80::1", "ffff:ffff:ffff:ffff::", false}}},
      {"down", false, true, "02:00:00:00:00:02", {{"10.9.9.9", "255.255.255.0", true}}},
      {"eth0",
       true,
       true,
       "00:15:5d:01:02:03",
       {{"192.168.1.23", "255.255.255.0", true},
        {"fe80::215:5dff:fe01:203", "ffff:ffff:ffff:ffff::", false},
        {"10.1.2.3", "255.255.0.0", true},
        {"10.7.7.7", "", true}}},
      {"tun0", true, true, "", {{"::ffff:100.64.0.9", "::ffff:255.255.255.252", false}}},
  };
  auto out = BuildNetInterfaces(system);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(json::Encode(out[0]),
            R"({"id":"eth0","name":"Ethernet 1","address":["192.168.1.23","10.1.2.3"],)"
            R"("address6":["fe80::215:5dff:fe01:203"],"defaultGwMaybe":"","ethSpeed":"",)"
            R"("default":false,"ratebps":0,"rxRateBps":0,"txRateBps":0,"wireless":{"ssid":"",)"
            R"("bssid":"","signal":0,"noise":0,"frequency":0,"channel":0,"channelWidth":0,)"
            R"("version":0,"mcs":0,"nss":0},"net":"192.168.0.0","netmask":16,)"
            R"("mac":"00:15:5D:01:02:03","topology":null})")
      << "the last mask wins and the network belongs to the first address";
  EXPECT_EQ(out[1].Name, "Ethernet 2") << "skipped interfaces use up no number";
  EXPECT_EQ(out[1].Address, (std::vector<std::string>{"100.64.0.9"}));
  EXPECT_EQ(out[1].Net, "100.64.0.8");
  EXPECT_EQ(out[1].Netmask, 30);
  EXPECT_EQ(out[1].Mac, "");
}

}  // namespace
}  // namespace tv::interfaces::parsers
