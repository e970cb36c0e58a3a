/*
 * Compares the formatters and filters with complete expected texts, so a changed blank or line end
 * already fails a test. The ping cases feed hand-made results to FormatPing and check text and
 * exit code. The filter tests run Findstr over driver reports in several languages, two of which
 * FormatNetshDrivers produces itself, and SelectString over a short interface listing.
 */
#include "platform/wincmd/shell_text.h"

#include <gtest/gtest.h>

namespace tv::platform::wincmd {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(ShellText, PingAsWindowsPrintsIt) {
  // One result to format with the whole output and exit code expected for it.
  struct Case {
    PingResult result;
    std::string out;
    int code;
  };
  // Ends after the round trip heading, so that each answered case adds its own line of times.
  const std::string stats1 =
      "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
      "Approximate round trip times in milli-seconds:\r\n";
  const std::string stats0 = "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\r\n";
  // The cases take each branch of FormatPing: a typed address, a reply under one millisecond, a
  // name shown with its address in brackets, IPv6 without size and TTL, a time-out and a failed
  // send. The last two differ only in the unreachable flag and share stats0 and code 1.
  const Case cases[] = {
      {{"198.18.0.1", "198.18.0.1", false, milliseconds(13), false},
       "\r\nPinging 198.18.0.1 with 32 bytes of data:\r\n"
       "Reply from 198.18.0.1: bytes=32 time=13ms TTL=64 \r\n\r\n"
       "Ping statistics for 198.18.0.1:\r\n" +
           stats1 + "    Minimum = 13ms, Maximum = 13ms, Average = 13ms\r\n",
       0},
      {{"127.0.0.1", "127.0.0.1", false, microseconds(80), false},
       "\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n"
       "Reply from 127.0.0.1: bytes=32 time<1ms TTL=64 \r\n\r\n"
       "Ping statistics for 127.0.0.1:\r\n" +
           stats1 + "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n",
       0},
      {{"gw.lab.test", "198.18.0.1", false, milliseconds(2), false},
       "\r\nPinging gw.lab.test [198.18.0.1] with 32 bytes of data:\r\n"
       "Reply from 198.18.0.1: bytes=32 time=2ms TTL=64 \r\n\r\n"
       "Ping statistics for 198.18.0.1:\r\n" +
           stats1 + "    Minimum = 2ms, Maximum = 2ms, Average = 2ms\r\n",
       0},
      {{"::1", "::1", true, microseconds(30), false},
       "\r\nPinging ::1 with 32 bytes of data:\r\nReply from ::1: time<1ms \r\n\r\n"
       "Ping statistics for ::1:\r\n" +
           stats1 + "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n",
       0},
      {{"198.18.250.2", "198.18.250.2", false, std::nullopt, false},
       "\r\nPinging 198.18.250.2 with 32 bytes of data:\r\nRequest timed out.\r\n\r\n"
       "Ping statistics for 198.18.250.2:\r\n" +
           stats0,
       1},
      {{"198.19.9.9", "198.19.9.9", false, std::nullopt, true},
       "\r\nPinging 198.19.9.9 with 32 bytes of data:\r\n"
       "PING: transmit failed. General failure. \r\n\r\n"
       "Ping statistics for 198.19.9.9:\r\n" +
           stats0,
       1},
  };
  // EXPECT_EQ does not end the test on a mismatch, so the remaining cases still run.
  for (const Case& c : cases) {
    Output o = FormatPing(c.result);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.code, c.code);
  }
  // Checks the text only; the exit code of this message is not compared here.
  EXPECT_EQ(FormatPingUnknownHost("nowhere").out,
            "Ping request could not find host nowhere. Please check the name and try again.\r\n");
}

// The driver report as Windows prints it in several languages (the German one in its console
// code page, 850): the band lines keep "GHz" in every language.
struct Report {
  const char* language;
  std::string text;
  // Whether the text has a 6 GHz band line; the expected filter result depends on it.
  bool band6;
};

// The English texts are made while this array is initialised, before main runs. That works because
// FormatNetshDrivers uses no other global object. In the German text the escapes \x81 and \x84 end
// where they do because the next letters, t and n, are not hex digits; a letter from a to f would
// be read as part of the escape.
const Report kReports[] = {
    {"en-US", FormatNetshDrivers("Wi-Fi", "Intel(R) Wi-Fi 6E AX211 160MHz", true).out, true},
    {"en-US", FormatNetshDrivers("Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", false).out, false},
    {"de-DE",
     "\r\nSchnittstellenname: WLAN \r\n\r\n"
     "    Treiber                   : Intel(R) Wi-Fi 6 AX201 160MHz\r\n"
     "    Hersteller                : Intel Corporation\r\n"
     "    Datum                     : 16.02.2023\r\n"
     "    Unterst\x81tzte Funktypen    : 802.11b 802.11g 802.11n 802.11a 802.11ac 802.11ax\r\n"
     "    Anzahl unterst\x81tzter B\x84nder : 2\r\n"
     "                                2,4 GHz  [ 0 MHz - 0 MHz]\r\n"
     "                                5 GHz    [ 0 MHz - 0 MHz]\r\n\r\n",
     false},
    {"fr-FR",
     "\r\nNom de l'interface : Wi-Fi \r\n\r\n"
     "    Pilote                    : Intel(R) Wi-Fi 6E AX211 160MHz\r\n"
     "    Date                      : 14/03/2024\r\n"
     "    Nombre de bandes prises en charge : 3\r\n"
     "                                2,4 GHz  [ 0 MHz - 0 MHz]\r\n"
     "                                5 GHz    [ 0 MHz - 0 MHz]\r\n"
     "                                6 GHz    [ 0 MHz - 0 MHz]\r\n\r\n",
     true},
    {"ja-JP",
     "\r\nインターフェイス名: Wi-Fi \r\n\r\n"
     "    ドライバー                : Realtek 8822CE Wireless LAN 802.11ac PCI-E NIC\r\n"
     "    日付                      : 2021/06/16\r\n"
     "    サポートされるバンドの数  : 2\r\n"
     "                                2.4 GHz  [ 0 MHz - 0 MHz]\r\n"
     "                                5 GHz    [ 0 MHz - 0 MHz]\r\n\r\n",
     false},
};

// Shows why the search text must stay in one piece. "6 GHz" as a single string passes over adapter
// names such as "Wi-Fi 6 AX201" and dates such as 2021/06/16, whereas split into "6" and "GHz" it
// also finds the 5 GHz line.
TEST(ShellText, SixGigahertzLinesInEveryLanguage) {
  for (const Report& r : kReports) {
    // Adds the language to a failure message. The two English reports share a label, so there the
    // band line in the message tells them apart.
    SCOPED_TRACE(r.language);
    // The literal search finds the 6 GHz band line and nothing else.
    EXPECT_EQ(Findstr(r.text, {"6 GHz"}),
              r.band6 ? "                                6 GHz    [ 0 MHz - 0 MHz]\r\n" : "");
    // findstr '6 GHz' searches for "6" or "GHz": every report has lines, 6 GHz or not.
    EXPECT_NE(Findstr(r.text, {"6", "GHz"}).find("5 GHz"), std::string::npos);
  }
}

// The sample has the radio switched off by software, with the second value on a line of its own
// that carries no label.
TEST(ShellText, SelectStringShowsMatchingLines) {
  const std::string netsh =
      "\r\nThere is 1 interface on the system:\r\n\r\n    Name                   : Wi-Fi\r\n"
      "    State                  : disconnected\r\n"
      "    Radio status           : Hardware On\r\n"
      "                             Software Off\r\n\r\n";
  // "Software" is given first but its line comes second, since the order follows the text. "Radio
  // status" stays out because "status" does not contain "state".
  EXPECT_EQ(SelectString(netsh, {"Software", "State"}),
            "\r\n    State                  : disconnected\r\n"
            "                             Software Off\r\n\r\n\r\n");
  // Without a match not even the surrounding blank lines may appear.
  EXPECT_EQ(SelectString("no match\r\n", {"Software", "State"}), "");
}

}  // namespace
}  // namespace tv::platform::wincmd
