/*
 * Runs the scan analysis on beacon bytes built element by element and checks which rows become
 * networks, what their fields hold and which one is marked as connected. Whole scans go through
 * Fixture, which asks the fake machine for the connected network, calls handleScannedData and then
 * waits for console fetches. The cache lives as long as the fixture, so what one scan leaves there
 * decides whether the next one fetches again. Two tests call parseScannedNetwork and AnalyseRow
 * directly, which lets them check results a whole scan would drop, such as a record without a
 * channel.
 */
#include "daemon/windowsScan/analysis.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "daemon/wifi-scan/beacon_builder.h"
#include "daemon/windowsScan/scan_testing.h"

namespace tv::windowsscan {
namespace {

using discovery::utils::DiscoveredDevice;
using namespace wifiscan;
using namespace wifiscan::testing;

WindowsWifiInfo Row(std::string ssid, std::string bssid, int8_t rssi, std::vector<uint8_t> ies) {
  return WindowsWifiInfo{std::move(ssid), std::move(bssid), rssi, std::move(ies)};
}

// 2.4 GHz 802.11n on `channel`, 20 MHz.
std::vector<uint8_t> HtBeacon(uint8_t channel, uint8_t offset = 0) {
  // The channel stands in both elements, and parseScannedNetwork takes it from the DS parameter
  // set first. An `offset` of 1 puts the secondary channel above and 3 below, which makes the
  // network 40 MHz wide; 0 leaves it at 20 MHz.
  return ElementList()
      .Add(kIdDsParameterSet, {channel})
      .Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0))
      .Add(kIdHtOperation, HtOp(channel, offset))
      .bytes();
}

// 5 GHz 802.11ac, 80 MHz on channels 36-48.
std::vector<uint8_t> VhtBeacon() {
  // There is no DS parameter set here, so the primary channel 36 can come only from HT Operation.
  // Centre channel 42 is 5000 + 5 * 42 = 5210 MHz.
  return ElementList()
      .Add(kIdHtCapabilities, HtCaps(0xFF, 0xFF, 0, 0))
      .Add(kIdHtOperation, HtOp(36, 1))
      .Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA))
      .Add(kIdVhtOperation, VhtOp(1, 42, 0))
      .bytes();
}

// The fixture's access point has a MAC ending in :00 while the scanned radio ends in :01, so a
// test that expects its name and model also covers the match between addresses that are not equal.
DiscoveredDevice ConsoleAp(std::string mac) {
  DiscoveredDevice d;
  d.net.mac = std::move(mac);
  d.identification.name = "Lab Access Point";
  d.identification.model = "VA-6";
  d.icon.zemradbId = "zdb-ap-6";
  return d;
}

// The machine as a test sees it: netsh names TivoranLab on 02:74:76:41:50:01 as connected, the
// default interface's network is 198.18.0.0, and the console's device list holds its access
// point; fetches are recorded, never sent.
struct Fixture : testing::FakeMachine {
  // Tests change connectedBssid and connectedSsid after construction and expect the next Scan to
  // see it, so these functions must read the fixture's members when called, not values copied in
  // the constructor.
  ScanSystem system;
  Fixture() {
    connectedBssid = "02:74:76:41:50:01";
    connectedSsid = "TivoranLab";
    devices = {ConsoleAp("02:74:76:41:50:00")};
    system = System();
  }
  ScanResult Scan(const std::vector<WindowsWifiInfo>& rows, const NetshNetworks& netsh = {},
                  bool skipHealth = false) {
    // The connected network is asked for again on each scan, as a changed BSSID is one of the two
    // reasons for a refetch.
    auto r = handleScannedData(netsh, GetConnectedNetworkInfo(system.run), rows, *cache(),
                               skipHealth, system);
    // Without this wait the next scan could read the device list before the fetch has filled it,
    // and a count of fetches() could come too early.
    cache()->WaitFetches();
    return r;
  }
};

TEST(WifiScanAnalysis, RowsInChunksAndWhatIsLeftOut) {
  Fixture f;
  std::vector<WindowsWifiInfo> rows = {
      Row("a", "02:00:00:00:00:01", -50, HtBeacon(1)),
      Row("", "02:00:00:00:00:02", -50, HtBeacon(6)),  // no SSID
      Row("c", "02:00:00:00:00:03", -50, ElementList().Add(kIdDsParameterSet, {6}).bytes()),
      Row("d", "02:00:00:00:00:04", -50, HtBeacon(11)),
      Row("e", "02:00:00:00:00:05", -50,
          ElementList().Add(kIdHtOperation, HtOp(6, 0)).Raw({3}).bytes()),
      Row("f", "02:00:00:00:00:06", -50, VhtBeacon()),
      // HT elements without any channel: no primary channel, no network
      Row("g", "02:00:00:00:00:07", -50,
          ElementList().Add(kIdHtCapabilities, HtCaps(0xFF, 0, 0, 0)).bytes()),
  };
  auto r = f.Scan(rows);
  EXPECT_FALSE(r.error);
  // Seven rows make two chunks, (7 + 4) / 5, and the workers append in whatever order they finish.
  // A set compares the names without relying on that order.
  std::set<std::string> ssids;
  for (const auto& n : r.networks) ssids.insert(n.ssid);
  EXPECT_EQ(ssids, (std::set<std::string>{"a", "d", "f"}));
  // Every band and configuration is rated on every scan.
  EXPECT_EQ(r.channelHealth.size(), 3u);
  EXPECT_EQ(r.channelHealth.at("2400").at(20).size(), 13u);

  // Thousands of rows go through a few threads and all come back.
  std::vector<WindowsWifiInfo> many;
  // 2003 rows give 401 chunks, the last with three rows, shared by eight workers. The address
  // suffix runs from 10 to 89 and then repeats, so rows with the same BSSID must each stay a
  // network of their own.
  for (int i = 0; i < 2003; i++)
    many.push_back(Row("n" + std::to_string(i), "02:00:00:00:10:" + std::to_string(10 + i % 80),
                       -70, HtBeacon(static_cast<uint8_t>(1 + i % 13))));
  EXPECT_EQ(f.Scan(many, {}, true).networks.size(), many.size());
}

TEST(WifiScanAnalysis, EmptyScanRatesEverythingExcellent) {
  Fixture f;
  // No rows means zero chunks and no worker started, yet the channel health is still calculated
  // from the empty list.
  auto r = f.Scan({});
  EXPECT_TRUE(r.networks.empty());
  // The loops below would pass on an empty map as well; the count makes sure that ratings were
  // really there.
  size_t rated = 0;
  for (const auto& [band, widths] : r.channelHealth)
    for (const auto& [width, channels] : widths)
      for (const auto& [channel, rating] : channels) {
        EXPECT_EQ(rating, "excellent") << band << " " << width << " " << channel;
        rated++;
      }
  // 2.4 GHz, 40 MHz: the rows of primaries 5-9 with the secondary below and above share one rating.
  EXPECT_EQ(rated, 31u + 116u + 277u - 5u);
}

TEST(WifiScanAnalysis, NetworkFromRowNetshAndConsole) {
  Fixture f;
  // Generation, band and channel are all set, so parseScannedNetwork returns without looking at
  // the elements.
  NetshNetworks netsh = {
      {"02:74:76:41:50:01", {"02:74:76:41:50:01", 5, 5000, 36, 7, 40, "WPA2-PSK"}}};
  auto bss = ElementList().Append(VhtBeacon()).Add(kIdBssLoad, BssLoad(3, 0)).bytes();
  std::vector<WindowsWifiInfo> rows = {Row("TivoranLab", "02:74:76:41:50:01", -60, bss)};
  f.Scan(rows, netsh);  // the first scan starts the console fetch
  EXPECT_EQ(f.fetches(), (std::vector<std::string>{"198.18.0.0"}));
  auto r = f.Scan(rows, netsh);
  EXPECT_EQ(f.fetches().size(), 1u);  // fresh for an hour now
  ASSERT_EQ(r.networks.size(), 1u);
  // Security, clients and utilization come from the netsh record: the beacon's own utilization is
  // 0, so AnalyseRow falls back to the record's 40. Width and streams come from the elements, the
  // device data from the fetch the first scan started. 80 MHz around 5210 gives the limits 5170
  // and 5250.
  EXPECT_EQ(
      json::Encode(r.networks[0]),
      R"({"ssid":"TivoranLab","bssid":"02:74:76:41:50:01","rssi":-60,"channel":36,"cc":"",)"
      R"("security":"WPA2-PSK","channelWidth":80,"channelBand":5000,"Channel40MhzAbove":true,)"
      R"("isConnected":true,"utilization":40,"clients":7,"wifiType":5,)"
      R"("mcsInfo":{"ss":2,"mcsIndex":9,"speedCapabilities":867},)"
      R"("varnoData":{"icon_device_zemradb_id":"zdb-ap-6","name":"Lab Access Point",)"
      R"("model":"VA-6","mac":"02:74:76:41:50:00"},"vendor":"",)"
      R"("frequencyInfo":{"central":5210,"lower":5170,"upper":5250},"distance":5})");

  // Another connected BSSID refetches at once.
  f.connectedBssid = "02:74:76:41:50:02";
  // The cache is still fresh, so this fetch comes from the BSSID comparison alone. That branch
  // also needs a non-empty interface address.
  f.Scan(rows, netsh);
  EXPECT_EQ(f.fetches().size(), 2u);
  EXPECT_EQ(f.cache()->DefaultBssid(), "02:74:76:41:50:02");
}

TEST(WifiScanAnalysis, ConnectedMark) {
  struct Case {
    const char* name;
    std::string bssid, ssid;
    // One flag per row, in the order of `rows`.
    std::vector<bool> marked;
  };
  // Rows: TivoranLab on 5c:02 (-61), TivoranLab on 9c:11 (-50), Other on 99:01 (-40).
  const Case cases[] = {
      // netsh writes upper case, the shell lower case: the same address.
      {"same address in another case", "0A:74:76:41:5C:02", "TivoranLab", {true, false, false}},
      {"in range of the connected radio", "0A:74:76:41:5C:05", "", {true, false, false}},
      {"strongest with the SSID", "0E:00:00:00:00:00", "TivoranLab", {false, true, false}},
      {"nothing matches", "0E:00:00:00:00:00", "Elsewhere", {false, false, false}},
      {"not connected", "", "", {false, false, false}},
  };
  // An equal address is marked in AnalyseRow, and markConnectedNetwork is then skipped. Otherwise
  // the range check comes before the SSID: 5c:05 finds 5c:02 with no SSID given. By SSID, -50 wins
  // over -61, and the stronger -40 does not count because its name differs.
  for (const auto& c : cases) {
    Fixture f;
    f.connectedBssid = c.bssid;
    f.connectedSsid = c.ssid;
    std::vector<WindowsWifiInfo> rows = {
        Row("TivoranLab", "0a:74:76:41:5c:02", -61, HtBeacon(6)),
        Row("TivoranLab", "0a:74:76:41:9c:11", -50, HtBeacon(1)),
        Row("Other", "0c:00:00:00:99:01", -40, HtBeacon(11)),
    };
    auto r = f.Scan(rows, {}, true);
    ASSERT_EQ(r.networks.size(), 3u) << c.name;
    std::map<std::string, bool> got;
    for (const auto& n : r.networks) got[n.bssid] = n.isConnected;
    EXPECT_EQ(got["0a:74:76:41:5c:02"], c.marked[0]) << c.name;
    EXPECT_EQ(got["0a:74:76:41:9c:11"], c.marked[1]) << c.name;
    EXPECT_EQ(got["0c:00:00:00:99:01"], c.marked[2]) << c.name;
  }
}

TEST(WifiScanAnalysis, ChannelBandAndGenerationFromElements) {
  struct Case {
    const char* name;
    WindowsBSSIDInfo record;
    std::vector<uint8_t> bytes;
    uint16_t channel, band;
    uint8_t generation;
  };
  // The generation starts at 4 and rises only with VHT, HE or EHT Capabilities, so HE Operation
  // alone leaves it at 4. A channel of 0 is not above 14 and therefore yields 2400, unless the
  // band is already 6000.
  const Case cases[] = {
      {"netsh gave all three", {"", 6, 5000, 36, 0, 0, ""}, HtBeacon(1), 36, 5000, 6},
      {"DS parameter set", {}, HtBeacon(11), 11, 2400, 4},
      {"channel 14 is 2.4 GHz", {}, HtBeacon(14), 14, 2400, 4},
      {"HT primary at 5 GHz",
       {},
       ElementList()
           .Add(kIdHtOperation, HtOp(149, 0))
           .Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA))
           .bytes(),
       149,
       5000,
       5},
      // VHT Operation's first octet is its width, not a channel.
      {"no primary from VHT Operation",
       {},
       ElementList()
           .Add(kIdVhtCapabilities, VhtCaps(0, 0xFFFA))
           .Add(kIdVhtOperation, VhtOp(1, 42, 0))
           .bytes(),
       0,
       2400,
       5},
      {"6 GHz primary behind a co-hosted indicator",
       {},
       [] {
         // The 0x80 bit in the second octet announces the co-hosted indicator, a single octet
         // placed before the 6 GHz information, at offset 6 after the parameters, colour and MCS
         // set. Flag and octet belong together: with the octet alone, 3 would be read as the
         // primary channel instead of 37.
         auto op = HeOp(37, 2, 39, 0);
         op[1] |= 0x80;
         op.insert(op.begin() + 6, uint8_t(3));
         return ElementList()
             .AddExt(kExtHeCapabilities, HeCaps(0x02, 0xFFFA))
             .AddExt(kExtHeOperation, op)
             .AddExt(kExtEhtCapabilities, EhtCaps(false, {{0x22, 0x22, 0x22}}))
             .bytes();
       }(),
       37,
       6000,
       7},
      {"HE Operation without 6 GHz information",
       {},
       ElementList().Add(kIdHtOperation, HtOp(44, 0)).AddExt(kExtHeOperation, HeOp()).bytes(),
       44,
       5000,
       4},
      {"netsh band kept at 6 GHz",
       {"", 0, 6000, 0, 0, 0, ""},
       ElementList().AddExt(kExtHeOperation, HeOp()).bytes(),
       0,
       6000,
       4},
  };
  for (const auto& c : cases) {
    // A copy, since parseScannedNetwork completes the record in place.
    auto r = c.record;
    auto e = ParseBeaconElementsReader(*MapBeaconElementsFromReader(c.bytes));
    parseScannedNetwork(r, e);
    EXPECT_EQ(r.Channel, c.channel) << c.name;
    EXPECT_EQ(r.Band, c.band) << c.name;
    EXPECT_EQ(r.WifiType, c.generation) << c.name;
  }
}

TEST(WifiScanAnalysis, CentreFrequencies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t width, central;  // 0: the row is left out
  };
  // The HE values describe a channel of at most 160 MHz; the 320 MHz width comes from EHT
  // Operation. Its `ccfs1` is the centre that Centre320 checks against the primary channel.
  auto sixGhz = [](uint8_t primary, uint8_t heCode, uint8_t heCcfs0, uint8_t heCcfs1,
                   uint8_t ehtCode, uint8_t ccfs0, uint8_t ccfs1) {
    return ElementList()
        .AddExt(kExtHeCapabilities, HeCaps(0x06, 0xFFFA))
        .AddExt(kExtHeOperation, HeOp(primary, heCode, heCcfs0, heCcfs1))
        .AddExt(kExtEhtCapabilities,
                EhtCaps(true, {{0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}}))
        .AddExt(kExtEhtOperation, EhtOp(ehtCode, ccfs0, ccfs1))
        .bytes();
  };
  // Centre320 accepts a centre when its distance to the primary's centre plus 10 is at most 160
  // MHz. Primary 1 (5955) and centre 31 (6105) give 150 + 10 = 160, just inside; primary 65 (6275)
  // gives 180 and falls back to the table's 6425. On 5 GHz, 165 - 149 = 16 is a multiple of 8, so
  // the secondary lies above; 161 - 149 = 12 is not, so it lies below.
  const Case cases[] = {
      {"channel 14", HtBeacon(14), 20, 2484},
      // 2.4 GHz channel 5 may have its secondary channel below (channel 1).
      {"2.4 GHz 5 below", HtBeacon(5, 3), 40, 2422},
      {"2.4 GHz 3 cannot be below", HtBeacon(3, 3), 40, 2432},
      {"2.4 GHz 11 cannot be above", HtBeacon(11, 1), 40, 2452},
      {"5 GHz 165 pairs with 169",
       ElementList()
           .Add(kIdHtCapabilities, HtCaps(0xFF, 0, 0, 0))
           .Add(kIdHtOperation, HtOp(165, 3))
           .bytes(),
       40, 5835},
      {"5 GHz 161 pairs with 157",
       ElementList()
           .Add(kIdHtCapabilities, HtCaps(0xFF, 0, 0, 0))
           .Add(kIdHtOperation, HtOp(161, 1))
           .bytes(),
       40, 5795},
      // The second 320 MHz channelization: centres 6265, 6585, 6905 MHz.
      {"320 MHz second channelization, low", sixGhz(37, 3, 39, 47, 4, 47, 63), 320, 6265},
      {"320 MHz second channelization, top", sixGhz(213, 3, 215, 207, 4, 207, 191), 320, 6905},
      {"320 MHz first channelization", sixGhz(37, 3, 39, 47, 4, 47, 31), 320, 6105},
      {"320 MHz lowest primary of its channel", sixGhz(1, 3, 7, 15, 4, 15, 31), 320, 6105},
      {"320 MHz highest primary of its channel", sixGhz(61, 3, 55, 47, 4, 47, 31), 320, 6105},
      // A centre the primary channel is not inside, or one that is no 320 MHz channel's, falls
      // back to the table's centre for the primary channel; without one the row is left out.
      {"320 MHz inconsistent centre", sixGhz(37, 3, 39, 47, 4, 47, 191), 320, 6105},
      {"320 MHz primary just outside", sixGhz(65, 3, 71, 79, 4, 79, 31), 320, 6425},
      {"320 MHz centre of no 320 MHz channel", sixGhz(37, 3, 39, 47, 4, 47, 47), 320, 6105},
      // 6905-7225 MHz would run past the band's end at 7125 MHz.
      {"320 MHz centre past the band", sixGhz(213, 3, 215, 207, 4, 207, 223), 320, 0},
      {"320 MHz top primary outside 191", sixGhz(229, 3, 231, 223, 4, 223, 191), 320, 0},
  };
  for (const auto& c : cases) {
    std::atomic<bool> connected{false};
    auto n = AnalyseRow(Row("x", "02:00:00:00:00:01", -50, c.bytes), {}, {}, "", connected);
    // With neither an accepted centre nor one from the table the central frequency stays 0, and
    // AnalyseRow returns no network.
    if (c.central == 0) {
      EXPECT_FALSE(n) << c.name;
      continue;
    }
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(n->channelWidth, c.width) << c.name;
    EXPECT_EQ(n->frequencyInfo.central, c.central) << c.name;
    EXPECT_EQ(n->frequencyInfo.upper - n->frequencyInfo.lower, c.width) << c.name;
  }
}

}  // namespace
}  // namespace tv::windowsscan
