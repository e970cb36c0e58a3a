/*
 * Compares the formatters' output with literal strings, down to the blanks at line ends and the
 * CRLFs. The number, table, route and ARP tests pass values straight in; the netsh tests describe
 * a wireless world in JSON, parse it with MustParse and hand its address to the listing functions.
 * Each test builds its own inputs, so the order of the tests does not matter.
 */
#include "platform/wincmd/windows_text.h"

#include <gtest/gtest.h>

namespace tv::platform::wincmd {
namespace {

using tv::lab::wifi::ParseWorld;
using tv::lab::wifi::World;

// A parse failure is recorded with the parser's message, but EXPECT_TRUE does not stop the test,
// so a default World is returned to give the caller something to format.
World MustParse(const std::string& text) {
  std::string error;
  auto w = ParseWorld(text, &error);
  EXPECT_TRUE(w) << error;
  return w ? *w : World{};
}

TEST(WindowsText, NumbersAsWindowsWritesThem) {
  struct Case {
    double bps;
    const char* text;
  } speeds[] = {{1e9, "1 Gbps"},         {2.5e9, "2.5 Gbps"},  {10e9, "10 Gbps"},
                {866.7e6, "866.7 Mbps"}, {1201e6, "1.2 Gbps"}, {100e6, "100 Mbps"},
                {9600, "9.6 Kbps"},      {0, "0 bps"}};
  for (const auto& c : speeds) EXPECT_EQ(LinkSpeedText(c.bps), c.text) << c.bps;
  EXPECT_EQ(RateText(144.44), "144.4");
  EXPECT_EQ(RateText(54), "54");
  EXPECT_EQ(MacHyphensUpper("3c:a6:f6:0a:0b:0c"), "3C-A6-F6-0A-0B-0C");
  EXPECT_EQ(AutomaticMetric(10e9), 25);
  EXPECT_EQ(AutomaticMetric(1e9), 35);
  // Between the steps 1e9 (35) and 500e6 (40), so the lower step decides. The zero below misses
  // every step and gets the fallback.
  EXPECT_EQ(AutomaticMetric(866.7e6), 40);
  EXPECT_EQ(AutomaticMetric(0), 70);
}

TEST(WindowsText, PowerShellTable) {
  // Disconnected (12) sets the width of the Status column, yet its underline stays at the 6
  // characters of the header. IfIndex is right-aligned, so 12 gets five leading blanks in a column
  // of 7. The last column has no trailing blanks.
  EXPECT_EQ(FormatTable({{"IfIndex", true}, {"Status"}, {"MacAddress"}, {"LinkSpeed"}},
                        {{"12", "Up", "00-15-5D-01-02-03", "1 Gbps"},
                         {"7", "Disconnected", "3C-A6-F6-11-22-33", "0 bps"}}),
            "\r\n"
            "IfIndex Status       MacAddress        LinkSpeed\r\n"
            "------- ------       ----------        ---------\r\n"
            "     12 Up           00-15-5D-01-02-03 1 Gbps\r\n"
            "      7 Disconnected 3C-A6-F6-11-22-33 0 bps\r\n"
            "\r\n\r\n");
  EXPECT_EQ(FormatTable({{"IfIndex", true}}, {}), "") << "PowerShell prints nothing for no rows";
}

TEST(WindowsText, RoutePrintAndArp) {
  // One interface has a MAC and one has none: the 24 dots of the second must bring its description
  // to the same column as the first.
  std::string route = FormatRoutePrint(
      {{12, "00:15:5d:01:02:03", "Lab Ethernet"}, {1, "", "Software Loopback Interface 1"}},
      {{"0.0.0.0", "0.0.0.0", "192.168.1.1", "192.168.1.23", 25}});
  EXPECT_EQ(route,
            "===========================================================================\r\n"
            "Interface List\r\n"
            " 12...00 15 5d 01 02 03 ......Lab Ethernet\r\n"
            "  1...........................Software Loopback Interface 1\r\n"
            "===========================================================================\r\n"
            "\r\n"
            "IPv4 Route Table\r\n"
            "===========================================================================\r\n"
            "Active Routes:\r\n"
            "Network Destination        Netmask          Gateway       Interface  Metric\r\n"
            "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n"
            "===========================================================================\r\n"
            "Persistent Routes:\r\n"
            "  None\r\n"
            "\r\n"
            "IPv6 Route Table\r\n"
            "===========================================================================\r\n"
            "Active Routes:\r\n"
            "  None\r\n"
            "Persistent Routes:\r\n"
            "  None\r\n");

  Output arp = FormatArp({{"192.168.1.23",
                           12,
                           {{"192.168.1.1", "74:AC:B9:10:20:30", true},
                            {"192.168.1.255", "ff-ff-ff-ff-ff-ff", false}}}});
  // Index 12 prints as 0xc. Padding the type to 10 characters leaves three blanks after dynamic
  // and four after static.
  EXPECT_EQ(arp.out,
            "\r\nInterface: 192.168.1.23 --- 0xc\r\n"
            "  Internet Address      Physical Address      Type\r\n"
            "  192.168.1.1           74-ac-b9-10-20-30     dynamic   \r\n"
            "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n");
  Output none = FormatArp({});
  EXPECT_EQ(none.out, "No ARP Entries Found.\r\n");
  EXPECT_EQ(none.code, 1);
}

TEST(WindowsText, NetshInterfaceStates) {
  // The connection names only a BSSID and two rates; the expected SSID, radio type, channel and
  // security are those of the access point with the same BSSID. The interface's MAC is given in
  // upper case with hyphens and expected in lower case with colons.
  World w = MustParse(R"({
    "interface": {"name": "Wi-Fi", "description": "Lab Wireless AX Adapter",
                  "guid": "6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14", "mac": "02-74-76-57-4C-01",
                  "connected": {"bssid": "02:74:76:41:50:01", "receiveRateMbps": 866.7,
                                "transmitRateMbps": 702}},
    "accessPoints": [{"ssid": "TivoranLab", "bssid": "02:74:76:41:50:01", "rssi": -60,
                      "band": "5", "channel": 44, "standard": "ac", "width": 80,
                      "authentication": "WPA2-Personal", "cipher": "CCMP"}]})");
  EXPECT_EQ(FormatNetshInterfaces(&w).out,
            "\r\nThere is 1 interface on the system:\r\n\r\n"
            "    Name                   : Wi-Fi\r\n"
            "    Description            : Lab Wireless AX Adapter\r\n"
            "    GUID                   : 6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14\r\n"
            "    Physical address       : 02:74:76:57:4c:01\r\n"
            "    State                  : connected\r\n"
            "    SSID                   : TivoranLab\r\n"
            "    BSSID                  : 02:74:76:41:50:01\r\n"
            "    Network type           : Infrastructure\r\n"
            "    Radio type             : 802.11ac\r\n"
            "    Authentication         : WPA2-Personal\r\n"
            "    Cipher                 : CCMP\r\n"
            "    Connection mode        : Auto Connect\r\n"
            "    Band                   : 5 GHz\r\n"
            "    Channel                : 44\r\n"
            "    Receive rate (Mbps)    : 866.7\r\n"
            "    Transmit rate (Mbps)   : 702\r\n"
            "    Signal                 : 80%\r\n"
            "    Profile                : TivoranLab\r\n"
            "\r\n"
            "    Hosted network status  : Not available\r\n"
            "\r\n");

  // The software radio switch is off while a connection is still set, and the radio must win:
  // disconnected, with no profile. The interface has no name here, so Wi-Fi in the network listing
  // below is a default.
  World off = MustParse(R"({"interface": {"mac": "02:74:76:57:4c:01",
                                          "radio": {"hardware": "on", "software": "off"},
                                          "connected": {"bssid": "02:74:76:41:50:01"}},
                            "accessPoints": [{"bssid": "02:74:76:41:50:01", "channel": 6}]})");
  std::string text = FormatNetshInterfaces(&off).out;
  EXPECT_NE(text.find("    State                  : disconnected\r\n"
                      "    Radio status           : Hardware On\r\n"
                      "                             Software Off\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Profile"), std::string::npos) << "no connected network with the radio off";
  // The world does hold an access point, but none may be listed with the radio off.
  EXPECT_EQ(FormatNetshNetworks(&off).out,
            "\r\nInterface name : Wi-Fi \r\nThere are 0 networks currently visible. \r\n\r\n");

  Output absent = FormatNetshInterfaces(nullptr);
  EXPECT_EQ(absent.out, "There is no wireless interface on the system.\r\n");
  EXPECT_EQ(FormatNetshNetworks(nullptr).out, absent.out);

  World denied =
      MustParse(R"({"interface": {"mac": "02:74:76:57:4c:01"}, "locationDenied": true})");
  Output d = FormatNetshNetworks(&denied);
  EXPECT_EQ(d.code, 1);
  // Compares the first 72 characters only, which is why the expected text stops inside a word.
  EXPECT_EQ(d.out.substr(0, 72),
            "Network shell commands need location permission to access WLAN informati");
  EXPECT_NE(d.out.find("returns error 5:\r\nAccess is denied."), std::string::npos);

  // A scan error must still print the interface name first, then the failing function with the
  // number 21 and its message, and exit with 1.
  World failing = MustParse(R"({"interface": {"mac": "02:74:76:57:4c:01"}, "scanError": 21})");
  Output f = FormatNetshNetworks(&failing);
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out,
            "\r\nInterface name : Wi-Fi \r\nFunction WlanGetNetworkBssList returns error 21:\r\n"
            "The device is not ready.\r\n\r\n");
}

// Three access points with two network names must give two networks, the shared name holding both
// of its BSSIDs although another access point stands between them in the input.
TEST(WindowsText, NetshNetworkListGroupsBySsid) {
  // The middle access point is hidden, so its name must print as blank, and it gives no
  // authentication or cipher, which must read as Open and None. Only the first has station and
  // utilization figures, and only the last lists its own rates.
  World w = MustParse(R"({
    "interface": {"mac": "02:74:76:57:4c:01"},
    "accessPoints": [
      {"ssid": "TivoranLab", "bssid": "02:74:76:41:50:01", "rssi": -54, "band": "5",
       "channel": 36, "standard": "ax", "width": 80, "authentication": "WPA2-Personal",
       "cipher": "CCMP", "stations": 3, "utilization": 51},
      {"ssid": "Cafe", "hidden": true, "bssid": "02:74:76:41:50:02", "rssi": -80,
       "band": "2.4", "channel": 6, "standard": "n"},
      {"ssid": "TivoranLab", "bssid": "02:74:76:41:50:03", "rssi": -100, "band": "2.4",
       "channel": 11, "standard": "ax", "authentication": "WPA2-Personal", "cipher": "CCMP",
       "basicRates": [1, 2, 5.5, 11], "otherRates": [6, 9]}
    ]})");
  // The signals fit 2 * (rssi + 100): -54 gives 92%, -100 gives 0% and -80 gives 40%. The
  // utilization of 51 is a share of 255, so 20%. The capacity counts units of 32 us: 31250 * 32 =
  // 1000000. Where no rates are given, the expected basic rates differ by band: 6 12 24 at 5 GHz,
  // 1 2 5.5 11 at 2.4 GHz. The load block appears only for the access point that has figures for
  // it.
  EXPECT_EQ(FormatNetshNetworks(&w).out,
            "\r\nInterface name : Wi-Fi \r\n"
            "There are 2 networks currently visible. \r\n"
            "\r\nSSID 1 : TivoranLab\r\n"
            "    Network type            : Infrastructure\r\n"
            "    Authentication          : WPA2-Personal\r\n"
            "    Encryption              : CCMP\r\n"
            "    BSSID 1                 : 02:74:76:41:50:01\r\n"
            "         Signal             : 92%\r\n"
            "         Radio type         : 802.11ax\r\n"
            "         Band               : 5 GHz\r\n"
            "         Channel            : 36\r\n"
            "         Bss Load:\r\n"
            "             Connected Stations:        3\r\n"
            "             Channel Utilization:       51 (20 %)\r\n"
            "             Medium Available Capacity: 31250 (1000000 us/s)\r\n"
            "         Basic rates (Mbps) : 6 12 24\r\n"
            "         Other rates (Mbps) : 9 18 36 48 54\r\n"
            "    BSSID 2                 : 02:74:76:41:50:03\r\n"
            "         Signal             : 0%\r\n"
            "         Radio type         : 802.11ax\r\n"
            "         Band               : 2.4 GHz\r\n"
            "         Channel            : 11\r\n"
            "         Basic rates (Mbps) : 1 2 5.5 11\r\n"
            "         Other rates (Mbps) : 6 9\r\n"
            "\r\nSSID 2 : \r\n"
            "    Network type            : Infrastructure\r\n"
            "    Authentication          : Open\r\n"
            "    Encryption              : None\r\n"
            "    BSSID 1                 : 02:74:76:41:50:02\r\n"
            "         Signal             : 40%\r\n"
            "         Radio type         : 802.11n\r\n"
            "         Band               : 2.4 GHz\r\n"
            "         Channel            : 6\r\n"
            "         Basic rates (Mbps) : 1 2 5.5 11\r\n"
            "         Other rates (Mbps) : 6 9 12 18 24 36 48 54\r\n"
            "\r\n");
}

}  // namespace
}  // namespace tv::platform::wincmd
