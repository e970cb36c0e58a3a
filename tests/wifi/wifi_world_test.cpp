/*
 * Checks the Wi-Fi world from both ends: JSON text goes through LoadWorld or ParseWorld into
 * access points, and BeaconElements turns access points into the bytes of a beacon. The first
 * tests pin down parsing, default values, error texts and channel arithmetic with fixed inputs.
 * The later ones take the access points built by Matrix, encode them and have two independent
 * readers decode them, the scan service's own decoder and tshark. Expected values there are worked
 * out from the same AccessPoint fields that went into the beacon, partly through CentreChannel,
 * which is why that function is first checked against literal numbers.
 */
#include "platform/wifi/wifi_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/tables.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::lab::wifi {
namespace {

// Reads the lab's real world file, so a change there to the interface, the connected network or
// the number of access points must be matched here. The ASSERT lines guard the dereferences that
// follow them.
TEST(WifiWorld, TheLabsWorldReads) {
  std::string error;
  auto w = LoadWorld(std::string(TV_SOURCE_DIR) + "/lab/wifi/world.json", &error);
  ASSERT_TRUE(w) << error;
  ASSERT_TRUE(w->interface);
  EXPECT_EQ(w->interface->mac, "02:74:76:57:4c:01");
  EXPECT_EQ(w->interface->state, "connected");
  ASSERT_NE(w->Connected(), nullptr);
  EXPECT_EQ(w->Connected()->ssid, "TivoranLab");
  EXPECT_EQ(w->access_points.size(), 7u);
}

// Without a state of its own, the interface is connected only to a network in range with its
// radio on; a state the world gives stands as given.
TEST(WifiWorld, DefaultStateFollowsTheAccessPoints) {
  // Ends with the interface object still open: the last brace closes only "connected". Each case
  // can then append a radio or a state, and must close the interface itself.
  const std::string iface = R"("interface": {"mac": "02:00:00:00:00:01",
                                "connected": {"bssid": "02:00:00:00:00:09"})";
  // The BSSID equals the one in "connected" above, which is what puts the interface's network in
  // range. The second case leaves this list out and so expects "disconnected".
  const std::string ap = R"("accessPoints": [{"bssid": "02:00:00:00:00:09", "channel": 6}])";
  struct Case {
    std::string text, state;
  } cases[] = {
      {"{" + iface + "}, " + ap + "}", "connected"},
      {"{" + iface + "}}", "disconnected"},
      {"{" + iface + R"(, "radio": {"hardware": "off"}}, )" + ap + "}", "disconnected"},
      {"{" + iface + R"(, "state": "connected"}})", "connected"},
      {"{" + iface + R"(, "state": "authenticating"}, )" + ap + "}", "authenticating"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto w = ParseWorld(c.text, &error);
    ASSERT_TRUE(w) << error << c.text;
    EXPECT_EQ(w->interface->state, c.state) << c.text;
  }
}

// Error texts are compared in full, so rewording a message breaks this test. The prefix tells
// where the mistake is, with access points counted from 0: in the list whose second entry lacks a
// BSSID, the error names accessPoints[1].
TEST(WifiWorld, MistakesAreNamed) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"[]", "the Wi-Fi world is not a JSON object"},
      {"{", "the Wi-Fi world is not a JSON object"},
      {R"({"interface": {}})", "interface: mac is missing"},
      {R"({"interface": {"mac": "02:00:00:00:00"}})",
       "interface: mac 02:00:00:00:00 is not a MAC address"},
      {R"({"interface": {"mac": "02:00:00:00:00:01", "radio": {"software": "maybe"}}})",
       "interface: radio.software must be on or off"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 6}, {"channel": 6}]})",
       "accessPoints[1]: bssid is missing"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 15}]})",
       "accessPoints[0]: channel 15 is not a 2.4 GHz channel"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "band": "5", "channel": 38}]})",
       "accessPoints[0]: channel 38 is not a 5 GHz channel"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "band": "6", "channel": 37,
           "standard": "ac"}]})",
       "accessPoints[0]: standard ac does not run on 6 GHz"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "band": "5", "channel": 36,
           "standard": "ax", "width": 320}]})",
       "accessPoints[0]: width 320 is too wide for 802.11ax on 5 GHz"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 6, "width": 30}]})",
       "accessPoints[0]: width must be 20, 40, 80, 160 or 320"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 6, "rssi": 5}]})",
       "accessPoints[0]: rssi must be a whole number from -127 to 0"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 6, "elements": "0g"}]})",
       "accessPoints[0]: elements is not hexadecimal"},
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 6,
           "ssid": "123456789012345678901234567890123"}]})",
       "accessPoints[0]: ssid is longer than 32 bytes"},
      {R"({"scanError": -1})", "world: scanError must be a whole number from 0 to 4294967295"},
      // A number no double holds is refused like any text that is not JSON, never thrown.
      {R"({"accessPoints": [{"bssid": "02:00:00:00:00:01", "channel": 6, "rssi": -1e400}]})",
       "the Wi-Fi world is not a JSON object"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseWorld(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Raw elements are sent as they are, whatever they hold.
  std::string error;
  // The element claims five bytes but only two follow, and it must still come through unchanged.
  // The same input shows that spaces between hex bytes are skipped and that a BSSID written with
  // dashes is stored with colons.
  auto raw = ParseWorld(R"({"accessPoints": [{"bssid": "02-00-00-00-00-01", "channel": 6,
                            "elements": "00 05 61 62", "ssidHex": "ff00"}]})",
                        &error);
  ASSERT_TRUE(raw) << error;
  EXPECT_EQ(BeaconElements(raw->access_points[0]), (std::vector<uint8_t>{0, 5, 0x61, 0x62}));
  // The explicit length keeps the zero byte, which would otherwise end the literal after one
  // character. An SSID is raw bytes and need not be readable text.
  EXPECT_EQ(raw->access_points[0].ssid, std::string("\xff\0", 2));
  EXPECT_EQ(raw->access_points[0].bssid, "02:00:00:00:00:01");
}

TEST(WifiWorld, ChannelArithmetic) {
  // Channels lie 5 MHz apart, so channel 1 is 2407 + 5 = 2412 and 6 GHz channel 37 is 5950 + 185 =
  // 6135. Channel 14 is the exception: the rule would give 2477, but it sits at 2484.
  EXPECT_EQ(PrimaryFrequency(2400, 1), 2412);
  EXPECT_EQ(PrimaryFrequency(2400, 14), 2484);
  EXPECT_EQ(PrimaryFrequency(5000, 36), 5180);
  EXPECT_EQ(PrimaryFrequency(6000, 37), 6135);
  // The centre is that of the block holding the primary channel, in channel numbers. For 6 GHz
  // channel 37, the 80 MHz block 33 to 45 has centre 39, the 160 MHz block 33 to 61 has 47, and
  // the 320 MHz block 1 to 61 has 31. On 2.4 GHz a 40 MHz channel can extend either way: 6 goes up
  // to 8, 11 goes down to 9.
  struct Case {
    int band, channel, width, centre;
  } cases[] = {{2400, 6, 40, 8},     {2400, 11, 40, 9},    {5000, 40, 40, 38},
               {5000, 44, 80, 42},   {5000, 64, 160, 50},  {5000, 100, 160, 114},
               {5000, 157, 80, 155}, {5000, 165, 20, 165}, {6000, 37, 80, 39},
               {6000, 37, 160, 47},  {6000, 37, 320, 31},  {6000, 197, 320, 223}};
  for (const auto& c : cases)
    EXPECT_EQ(CentreChannel(c.band, c.channel, c.width), c.centre)
        << c.band << " " << c.channel << " " << c.width;
  // Quality fits 2 * (rssi + 100) held within 0 to 100: -54 gives 92, -30 would give 140 and is
  // cut to 100, and -101 would give -2 and is raised to 0.
  EXPECT_EQ(SignalQuality(-54), 92);
  EXPECT_EQ(SignalQuality(-30), 100);
  EXPECT_EQ(SignalQuality(-101), 0);
}

// Every standard, band and width the world allows.
std::vector<AccessPoint> Matrix() {
  struct Kind {
    const char* standard;
    int band;
    std::vector<int> widths;
    int channel;
  } kinds[] = {{"n", 2400, {20, 40}, 6},
               {"n", 5000, {20, 40}, 44},
               {"ac", 5000, {20, 40, 80, 160}, 112},
               {"ax", 2400, {20, 40}, 3},
               {"ax", 5000, {20, 40, 80, 160}, 149},
               {"ax", 6000, {20, 40, 80, 160}, 53},
               {"be", 2400, {20, 40}, 11},
               {"be", 5000, {20, 40, 80, 160}, 36},
               {"be", 6000, {20, 40, 80, 160, 320}, 197}};
  std::vector<AccessPoint> out;
  int n = 0;
  for (const auto& k : kinds)
    for (int w : k.widths)
      for (int streams : {1, 3}) {
        AccessPoint ap;
        ap.ssid = "matrix-" + std::to_string(n);
        // The last octet is n in hexadecimal, padded to two digits so that the address keeps its
        // 17-character form, which the tshark test cuts at fixed positions.
        ap.bssid = "02:00:00:00:01:" + std::string(n < 16 ? "0" : "") + ([&] {
                     char b[4];
                     std::snprintf(b, sizeof b, "%x", n);
                     return std::string(b);
                   })();
        // The SSID and BSSID use n before this step, the fields below after it: matrix-0 has 1
        // station and utilization 3. As streams alternate between 1 and 3, the one-stream entries
        // get WPA2 and the three-stream ones WPA3.
        ++n;
        ap.standard = k.standard;
        ap.band_mhz = k.band;
        ap.width = w;
        ap.streams = streams;
        ap.channel = k.channel;
        ap.authentication = n % 2 ? "WPA2-Personal" : "WPA3-Personal";
        ap.cipher = "CCMP";
        ap.stations = n;
        // Utilization is a single byte in the beacon. The 58 entries reach at most 174, so a
        // longer matrix has room only up to n = 85.
        ap.utilization = 3 * n;
        ap.basic_rates = {6, 12, 24};
        ap.other_rates = {9, 18, 36, 48, 54};
        out.push_back(ap);
      }
  return out;
}

// The service's element decoder reads the width and the streams that the world asked for.
TEST(WifiWorld, TheServicesDecoderReadsGeneratedBeacons) {
  for (const AccessPoint& ap : Matrix()) {
    auto elements = BeaconElements(ap);
    auto list = wifiscan::MapBeaconElementsFromReader(elements);
    ASSERT_TRUE(list.ok()) << ap.ssid;
    auto important = wifiscan::ParseBeaconElementsReader(*list);
    // The decoder takes the Wi-Fi generation as a number, so 802.11n, ac, ax and be become 4, 5, 6
    // and 7.
    uint8_t generation = ap.standard == "n"    ? 4
                         : ap.standard == "ac" ? 5
                         : ap.standard == "ax" ? 6
                                               : 7;
    wifiscan::BeaconParsedInfo info;
    // Both widths are filled in before parsing: 20 MHz as the starting width, and the most that
    // this generation and band support as the maximum.
    info.ChannelWidth = 20;
    info.MaxChannelWidth = wifiscan::MaxSupportedChannelWidth(generation, uint16_t(ap.band_mhz));
    wifiscan::ParseBeaconInfoReader(info, {uint16_t(ap.band_mhz), generation}, important);
    std::string what =
        ap.standard + " " + std::to_string(ap.band_mhz) + " " + std::to_string(ap.width);
    EXPECT_FALSE(info.IsCorrupted) << what;
    EXPECT_EQ(info.ChannelWidth, ap.width) << what;
    EXPECT_EQ(info.Mcs.ss, ap.standard == "n" ? std::min(ap.streams, 4) : ap.streams) << what;
    // The beacon carries utilization on a scale of 0 to 255 while the service reports a rounded
    // percentage: 174 becomes 68.
    EXPECT_EQ(info.Utilization, uint8_t(std::round(ap.utilization.value_or(0) * 100.0 / 255)))
        << what;
  }
}

std::string Output(const std::string& cmd) {
  return tv::testkit::RunTool(cmd).out;
}

// tshark's 802.11 dissector reads the generated beacons as the world describes them.
TEST(WifiWorld, TsharkReadsGeneratedBeacons) {
  // A missing tshark fails the test instead of skipping it, so the beacons can't go unchecked
  // unnoticed.
  ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0) << "tshark is not installed";
  std::vector<AccessPoint> aps = Matrix();
  tv::testkit::TempDir dir("tv-wifi-world");
  std::string path = dir / "beacons.pcap";
  {
    // The stream lives in its own block so that it is flushed and closed before tshark opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    // Numbers are written in the host's byte order. That is valid for pcap, whose readers learn
    // the order from the magic number at the start.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // The pcap file header: magic, version 2.4, two zero fields, the largest packet length, and
    // link type 105, which means bare 802.11 frames with no radio header in front.
    u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(105);
    uint32_t t = 0;
    for (const auto& ap : aps) {
      // The 24-byte management header starts here: frame control 0x80 for a beacon, a zero
      // duration and the broadcast destination. The loop then appends the BSSID twice, as source
      // and as BSSID, and two zero bytes of sequence control end the header.
      std::vector<uint8_t> frame = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      for (int i = 0; i < 2; ++i)
        for (size_t k = 0; k < 17; k += 3)
          frame.push_back(uint8_t(std::stoi(ap.bssid.substr(k, 2), nullptr, 16)));
      frame.insert(frame.end(), {0, 0});
      // The fixed beacon fields must come before the elements: an 8-byte timestamp, the interval
      // 0x0064 (100 time units) and the capability bits 0x0411, both low byte first.
      frame.insert(frame.end(), 8, 0);
      frame.insert(frame.end(), {0x64, 0x00, 0x11, 0x04});
      auto e = BeaconElements(ap);
      frame.insert(frame.end(), e.begin(), e.end());
      // The record header holds seconds, microseconds, stored length and original length. The
      // lengths are equal because no frame is cut short.
      u32(++t), u32(0), u32(uint32_t(frame.size())), u32(uint32_t(frame.size()));
      out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
  }
  // The checks below address these fields by position, so a new field belongs at the end, or the
  // indices must change too.
  const char* fields[] = {"wlan.ssid",
                          "wlan.ds.current_channel",
                          "wlan.ht.info.primarychannel",
                          "wlan.ht.info.secchanoffset",
                          "wlan.vht.op.channelwidth",
                          "wlan.vht.op.channelcenter0",
                          "wlan.vht.op.channelcenter1",
                          "wlan.ext_tag.he_operation.6ghz.primary_channel",
                          "wlan.ext_tag.he_operation.6ghz.control.channel_width",
                          "wlan.ext_tag.he_operation.6ghz.chan_center_freq_seg_0",
                          "wlan.ext_tag.he_operation.6ghz.chan_center_freq_seg_1",
                          "wlan.rsn.akms.type",
                          "wlan.qbss.scount",
                          "wlan.ht.mcsset.rxbitmask.16to23"};
  // Only the first occurrence of a field is printed, because several would be joined with commas
  // in one cell.
  std::string cmd = "tshark -n -r " + path + " -T fields -E separator=/t -E occurrence=f";
  for (const char* f : fields) cmd += std::string(" -e ") + f;
  std::istringstream lines(Output(cmd + " 2>/dev/null"));
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    // Rows are matched to access points by position, so a surplus row must stop the test before it
    // indexes past the end.
    ASSERT_LT(n, aps.size());
    const AccessPoint& ap = aps[n];
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
    // Splitting drops an empty cell at the end of a line. Resizing restores it, so every index
    // used below exists.
    f.resize(std::size(fields));
    std::string what = ap.ssid + " " + ap.standard + " " + std::to_string(ap.band_mhz) + " " +
                       std::to_string(ap.width);
    // An absent field becomes -1, which none of the expected values equals. Base 0 accepts decimal
    // as well as 0x-prefixed numbers, since tshark prints both.
    auto num = [&](int i) {
      return f[size_t(i)].empty() ? -1 : std::stoi(f[size_t(i)], nullptr, 0);
    };
    std::string ssid_hex;  // tshark writes the SSID field as hexadecimal bytes
    for (unsigned char c : ap.ssid)
      ssid_hex += "0123456789abcdef"[c >> 4], ssid_hex += "0123456789abcdef"[c & 15];
    EXPECT_EQ(f[0], ssid_hex) << what;
    EXPECT_EQ(num(12), *ap.stations) << what;
    // These are the RSN key management types: 2 is a pre-shared key, 8 is SAE.
    EXPECT_EQ(num(11), ap.authentication == "WPA2-Personal" ? 2 : 8) << what;
    if (ap.band_mhz == 2400) {
      EXPECT_EQ(num(1), ap.channel) << what;
    }
    if (ap.band_mhz != 6000) {
      EXPECT_EQ(num(2), ap.channel) << what;
      bool wide = ap.width >= 40;
      // The secondary channel offset is 1 for above, 3 for below and 0 for none. It follows from
      // the 40 MHz pair even on wider channels: channel 3 has centre 5 and gives 1, channel 112
      // has centre 110 and gives 3.
      EXPECT_EQ(num(3),
                wide ? (CentreChannel(ap.band_mhz, ap.channel, 40) > ap.channel ? 1 : 3) : 0)
          << what;
      // This byte of the receive mask covers MCS 16 to 23, the rates of the third spatial stream.
      EXPECT_EQ(num(13), ap.streams >= 3 ? 0xFF : 0) << what;
    }
    if (ap.band_mhz == 5000 && ap.standard != "n") {
      EXPECT_EQ(num(4), ap.width >= 80 ? 1 : 0) << what;
      // At 160 MHz the width field still says 1. The first segment then names the 80 MHz block
      // with the primary channel and the second the centre of the whole: channel 36 gives 42 and
      // 50.
      int c0 = ap.width >= 160  ? CentreChannel(5000, ap.channel, 80)
               : ap.width == 80 ? CentreChannel(5000, ap.channel, 80)
                                : 0;
      EXPECT_EQ(num(5), c0) << what;
      EXPECT_EQ(num(6), ap.width >= 160 ? CentreChannel(5000, ap.channel, 160) : 0) << what;
    }
    if (ap.band_mhz == 6000) {
      // The HE operation element can't express 320 MHz, so such an access point shows up here as
      // 160 MHz wide.
      int he = std::min(ap.width, 160);
      EXPECT_EQ(num(7), ap.channel) << what;
      EXPECT_EQ(num(8), he == 20 ? 0 : he == 40 ? 1 : he == 80 ? 2 : 3) << what;
      // 160 MHz again takes two segments: channel 53 gives 55 for its 80 MHz block and 47 for the
      // whole. Narrower widths put their own centre in the first and leave the second 0.
      EXPECT_EQ(num(9), he == 160 ? CentreChannel(6000, ap.channel, 80)
                                  : CentreChannel(6000, ap.channel, he))
          << what;
      EXPECT_EQ(num(10), he == 160 ? CentreChannel(6000, ap.channel, 160) : 0) << what;
    }
  }
  // Without this count, a tshark run that printed nothing would pass, as the loop would check no
  // rows.
  EXPECT_EQ(n, aps.size());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tv::lab::wifi
