// Decodes generated beacons both here and with tshark's 802.11 dissector and compares channel,
// width, streams and standard. tshark only reads the capture file written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/wifi-scan/beacon_builder.h"
#include "daemon/wifi-scan/capabilities.h"
#include "daemon/wifi-scan/channel_health.h"
#include "daemon/wifi-scan/elements.h"
#include "daemon/wifi-scan/tables.h"

namespace tv::wifiscan {
namespace {

using testing::ElementList;

struct Beacon {
  int generation;  // 4 HT, 5 VHT, 6 HE, 7 EHT
  uint16_t band;
  uint16_t channel, width, centre;
  std::vector<uint8_t> elements;
};

int Nibble(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A 2-bit-per-stream map whose first stream is supported and later ones random.
uint16_t RandomMcsMap(std::mt19937& rng) {
  uint16_t map = 0xFFFF;
  int streams = Nibble(rng, 1, 8);
  for (int i = 0; i < streams; i++) {
    int v = i == 0 ? Nibble(rng, 0, 2) : Nibble(rng, 0, 3);
    map = static_cast<uint16_t>((map & ~(3 << (2 * i))) | v << (2 * i));
  }
  return map;
}

uint8_t CentreChannel(uint16_t band, uint16_t centre) {
  return static_cast<uint8_t>((centre - (band == 2400 ? 2407 : band == 5000 ? 5000 : 5950)) / 5);
}

Beacon Make(std::mt19937& rng, int generation, uint16_t band, uint16_t width) {
  const auto& keys = LoadedIsolationData().channelsIsolationInfoSortedKeys.at(band);
  std::vector<std::string> fit;
  for (const auto& k : keys)
    if (k.find("_" + std::to_string(width) + "_") != std::string::npos) fit.push_back(k);
  const std::string& key = fit[Nibble(rng, 0, int(fit.size()) - 1)];
  Beacon b{generation, band, 0, width, 0, {}};
  std::sscanf(key.c_str(), "%hu_%*u_%hu", &b.channel, &b.centre);

  ElementList list;
  list.Add(0, {'l', 'a', 'b'}).Add(1, {0x8C, 0x12, 0x98, 0x24});
  if (band != 6000) list.Add(kIdDsParameterSet, {static_cast<uint8_t>(b.channel)});
  list.Add(kIdBssLoad,
           testing::BssLoad(uint16_t(Nibble(rng, 0, 300)), uint8_t(Nibble(rng, 0, 255))));
  uint16_t primaryFreq = (band == 2400 ? 2407 : band == 5000 ? 5000 : 5950) + 5 * b.channel;
  if (band != 6000) {
    const uint8_t masks[] = {0xFF, 0x00, 0x7F, 0xF0, 0x0F};
    list.Add(kIdHtCapabilities,
             testing::HtCaps(0xFF, masks[Nibble(rng, 0, 4)], masks[Nibble(rng, 0, 4)],
                             masks[Nibble(rng, 0, 4)]));
    uint8_t offset = 0;
    if (width >= 40) {
      // Position of the primary inside its 40 MHz pair.
      uint16_t pairCentre = width == 40 ? b.centre : 0;
      if (width > 40)
        pairCentre =
            primaryFreq + ((((b.channel - (band == 5000 ? 36 : 1)) / 4) % 2 == 0) ? 10 : -10);
      if (band == 5000 && b.channel >= 149 && width > 40)
        pairCentre = primaryFreq + ((((b.channel - 149) / 4) % 2 == 0) ? 10 : -10);
      offset = pairCentre > primaryFreq ? 1 : 3;
    }
    list.Add(kIdHtOperation, testing::HtOp(static_cast<uint8_t>(b.channel), offset));
  }
  auto byte = [&] { return static_cast<uint8_t>(Nibble(rng, 0, 255)); };
  // VHT Capabilities also at 2.4 GHz, as some access points send them there.
  if ((band == 5000 || (band == 2400 && Nibble(rng, 0, 1))) && generation >= 5) {
    auto caps = testing::VhtCaps(width == 160 ? 1 : 0, RandomMcsMap(rng), RandomMcsMap(rng));
    caps[0] = static_cast<uint8_t>((caps[0] & 0x0C) | (byte() & 0xF3));
    caps[1] = byte();
    caps[2] = byte();
    caps[3] = byte();
    list.Add(kIdVhtCapabilities, caps);
  }
  if (band == 5000 && generation >= 5) {
    uint8_t c = CentreChannel(band, b.centre);
    if (width == 160) {
      // Centre of the 80 MHz segment holding the primary, then the 160 MHz centre.
      uint8_t seg = static_cast<uint8_t>(b.channel < c ? c - 8 : c + 8);
      list.Add(kIdVhtOperation, testing::VhtOp(1, seg, c));
    } else if (width == 80) {
      list.Add(kIdVhtOperation, testing::VhtOp(1, c, 0));
    } else {
      list.Add(kIdVhtOperation, testing::VhtOp(0, 0, 0));
    }
  }
  if (generation >= 6) {
    uint8_t set = band == 2400
                      ? 0x01
                      : static_cast<uint8_t>(0x02 | (width >= 160 || Nibble(rng, 0, 1) ? 0x04 : 0));
    auto caps = testing::HeCaps(set, RandomMcsMap(rng), RandomMcsMap(rng));
    for (int i = 0; i < 6; i++) caps[i] = byte();   // MAC capabilities
    for (int i = 7; i < 17; i++) caps[i] = byte();  // PHY capabilities after the width set
    caps[12] &= 0x7F;                               // no PPE thresholds follow
    list.AddExt(kExtHeCapabilities, caps);
    if (band == 6000) {
      uint16_t heWidth = width == 320 ? 160 : width;
      uint8_t code = heWidth == 20 ? 0 : heWidth == 40 ? 1 : heWidth == 80 ? 2 : 3;
      uint16_t heCentre =
          width == 320
              ? static_cast<uint16_t>(primaryFreq < b.centre ? b.centre - 80 : b.centre + 80)
              : b.centre;
      uint8_t c = CentreChannel(band, heCentre);
      auto op = heWidth == 160
                    ? testing::HeOp(static_cast<uint8_t>(b.channel), code,
                                    static_cast<uint8_t>(b.channel < c ? c - 8 : c + 8), c)
                    : testing::HeOp(static_cast<uint8_t>(b.channel), code, c, 0);
      if (Nibble(rng, 0, 1)) {  // a co-hosted BSS adds one octet before the 6 GHz information
        op[1] |= 0x80;
        op.insert(op.begin() + 6, uint8_t(3));
      }
      list.AddExt(kExtHeOperation, op);
    } else {
      list.AddExt(kExtHeOperation, testing::HeOp());
    }
  }
  if (generation >= 7) {
    int maps = width == 320 ? 3 : (width == 160 ? 2 : 1);
    std::vector<std::vector<uint8_t>> m;
    for (int i = 0; i < maps; i++) {
      m.push_back({static_cast<uint8_t>(Nibble(rng, 0x11, 0xFF)),
                   static_cast<uint8_t>(Nibble(rng, 0, 0xFF)),
                   static_cast<uint8_t>(Nibble(rng, 0, 0xFF))});
    }
    auto caps = testing::EhtCaps(width == 320, m);
    for (int i = 0; i < 11; i++) caps[i] = byte();
    caps[2] = static_cast<uint8_t>((caps[2] & ~0x02) | (width == 320 ? 0x02 : 0));
    caps[7] &= static_cast<uint8_t>(~0x02);  // no PPE thresholds follow
    list.AddExt(kExtEhtCapabilities, caps);
    uint8_t code = width == 20 ? 0 : width == 40 ? 1 : width == 80 ? 2 : width == 160 ? 3 : 4;
    list.AddExt(kExtEhtOperation, testing::EhtOp(code, CentreChannel(band, b.centre), 0));
  }
  b.elements = list.bytes();
  return b;
}

void WritePcap(const std::string& path, const std::vector<Beacon>& beacons) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(105);  // IEEE 802.11 without radio header
  uint32_t t = 0;
  for (const auto& b : beacons) {
    std::vector<uint8_t> frame = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
                                  0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00};
    frame.insert(frame.end(), 8, 0);                      // timestamp
    frame.insert(frame.end(), {0x64, 0x00, 0x01, 0x04});  // interval, capabilities
    frame.insert(frame.end(), b.elements.begin(), b.elements.end());
    u32(++t);
    u32(0);
    u32(static_cast<uint32_t>(frame.size()));
    u32(static_cast<uint32_t>(frame.size()));
    out.write(reinterpret_cast<const char*>(frame.data()),
              static_cast<std::streamsize>(frame.size()));
  }
}

const std::vector<std::string> kFields = {
    "wlan.ds.current_channel",  // 0
    "wlan.ht.info.primarychannel",
    "wlan.ht.info.secchanoffset",
    "wlan.ht.mcsset.rxbitmask.0to7",
    "wlan.ht.mcsset.rxbitmask.8to15",
    "wlan.ht.mcsset.rxbitmask.16to23",  // 5
    "wlan.ht.mcsset.rxbitmask.24to31",
    "wlan.vht.op.channelwidth",
    "wlan.vht.op.channelcenter0",
    "wlan.vht.op.channelcenter1",
    "wlan.ext_tag.he_operation.6ghz.primary_channel",  // 10
    "wlan.ext_tag.he_operation.6ghz.control.channel_width",
    "wlan.ext_tag.he_operation.6ghz.chan_center_freq_seg_0",
    "wlan.ext_tag.he_operation.6ghz.chan_center_freq_seg_1",
    "wlan.ext_tag.number",
    "wlan.ext_tag.data",  // 15
    "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz",
    "wlan.vht.capabilities.supportedchanwidthset",
    "wlan.ht.capabilities",
    "wlan.qbss.cu",
    // 20..27 VHT Rx map, 28..35 HE Rx map (<= 80 MHz)
    "wlan.vht.mcsset.rxmcsmap.ss1",
    "wlan.vht.mcsset.rxmcsmap.ss2",
    "wlan.vht.mcsset.rxmcsmap.ss3",
    "wlan.vht.mcsset.rxmcsmap.ss4",
    "wlan.vht.mcsset.rxmcsmap.ss5",
    "wlan.vht.mcsset.rxmcsmap.ss6",
    "wlan.vht.mcsset.rxmcsmap.ss7",
    "wlan.vht.mcsset.rxmcsmap.ss8",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_1_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_2_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_3_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_4_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_5_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_6_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_7_ss",
    "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_8_ss",
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

long Num(const std::string& s) {
  return s.empty() ? -1 : std::strtol(Split(s, ',')[0].c_str(), nullptr, 0);
}

std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// What tshark's fields say about one beacon.
struct Dissected {
  int channel = -1, width = 0, streams = 0, generation = 0;
  int vhtWidthSet = -1;  // VHT Supported Channel Width Set, -1 without VHT Capabilities
  bool he160 = false;
  bool eht320 = false;
};

// tshark 4.0 (Debian 12) shows EHT elements as undecoded data: their fields are read here from
// that data, in the 802.11be layout (Operation: parameters, basic EHT-MCS set, control byte;
// Capabilities: 2 MAC bytes, 9 PHY bytes, then the 3-byte MCS maps).
Dissected FromTshark(const std::vector<std::string>& f) {
  Dissected d;
  auto exts = Split(f[14], ',');
  auto has = [&](const char* n) { return std::find(exts.begin(), exts.end(), n) != exts.end(); };
  d.generation = has("108") ? 7 : has("35") ? 6 : !f[17].empty() ? 5 : !f[18].empty() ? 4 : 0;
  d.channel = f[0].empty() ? (f[1].empty() ? Num(f[10]) : Num(f[1])) : Num(f[0]);

  d.width = 20;
  if (Num(f[2]) > 0) d.width = 40;
  if (Num(f[7]) == 1) d.width = Num(f[9]) > 0 ? 160 : 80;
  if (f[1].empty() && !f[11].empty()) d.width = int(20 << Num(f[11]));
  d.he160 = Num(f[16]) == 1;
  d.vhtWidthSet = f[17].empty() ? -1 : int(Num(f[17]));

  if (d.generation == 7) {
    auto data = Split(f[15], ',');
    size_t caps = 0, op = 1;
    for (size_t i = 0, k = 0; i < exts.size(); i++) {
      if (exts[i] == "108")
        caps = k++;
      else if (exts[i] == "106")
        op = k++;
    }
    auto c = Hex(data.at(caps));
    auto o = Hex(data.at(op));
    if (o.size() >= 8 && (o[0] & 1) && (o[5] & 7) <= 4) d.width = 20 << (o[5] & 7);
    d.eht320 = c.size() > 13 && (c[2] & 0x02);
    size_t at = c.size() - 3;  // the widest map comes last
    uint32_t v = c[at] | c[at + 1] << 8 | c[at + 2] << 16;
    for (int i = 0; i < 6; i++) d.streams = std::max<int>(d.streams, (v >> (4 * i)) & 0xF);
  } else if (d.generation == 6) {
    for (int i = 28; i < 36; i++) d.streams += (Num(f[i]) != 3);
  } else if (d.generation == 5) {
    for (int i = 20; i < 28; i++) d.streams += (Num(f[i]) == 2);  // streams with MCS 0-9
  } else if (d.generation == 4) {
    for (int i = 3; i < 7; i++) d.streams += (Num(f[i]) == 0xFF);
  }
  return d;
}

TEST(WifiScanTsharkAgreement, GeneratedBeacons) {
  ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0)
      << "tshark is not installed (scripts/deps.sh)";
  std::mt19937 rng(80211);
  std::vector<Beacon> beacons;
  struct Kind {
    int generation;
    uint16_t band;
    std::vector<uint16_t> widths;
  };
  const Kind kinds[] = {
      {4, 2400, {20, 40}}, {4, 5000, {20, 40}},          {5, 5000, {20, 40, 80, 160}},
      {6, 2400, {20, 40}}, {6, 5000, {20, 40, 80, 160}}, {6, 6000, {20, 40, 80, 160}},
      {7, 2400, {20, 40}}, {7, 5000, {20, 40, 80, 160}}, {7, 6000, {20, 40, 80, 160, 320}},
  };
  for (int round = 0; round < 5; round++)
    for (const auto& k : kinds)
      for (uint16_t w : k.widths) beacons.push_back(Make(rng, k.generation, k.band, w));
  ASSERT_GE(beacons.size(), 100u);

  std::string path = ::testing::TempDir() + "wifiscan_beacons.pcap";
  WritePcap(path, beacons);
  std::string cmd =
      "tshark -n -r " + path + " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
  for (const auto& f : kFields) cmd += " -e " + f;
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[8192];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  ASSERT_EQ(pclose(p), 0);
  auto lines = Split(out, '\n');
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), beacons.size());

  const auto& keys = LoadedIsolationData().isolationKeys;
  std::map<std::string, int> covered;
  for (size_t i = 0; i < beacons.size(); i++) {
    const Beacon& b = beacons[i];
    auto fields = Split(lines[i], '\t');
    ASSERT_EQ(fields.size(), kFields.size()) << lines[i];
    Dissected t = FromTshark(fields);
    SCOPED_TRACE(::testing::Message() << "beacon " << i << " gen " << b.generation << " band "
                                      << b.band << " " << b.channel << "_" << b.width);

    auto list = MapBeaconElementsFromReader(b.elements);
    ASSERT_TRUE(list.ok());
    auto e = ParseBeaconElementsReader(*list);
    BeaconParsedInfo info;
    info.ChannelWidth = 20;
    info.MaxChannelWidth = MaxSupportedChannelWidth(uint8_t(b.generation), b.band);
    ParseBeaconInfoReader(info, {b.band, uint8_t(b.generation)}, e);
    int generation = e.EhtCapabilities.Present()   ? 7
                     : e.HeCapabilities.Present()  ? 6
                     : e.VhtCapabilities.Present() ? 5
                     : e.HtCapabilities.Present()  ? 4
                                                   : 0;

    EXPECT_FALSE(info.IsCorrupted);
    EXPECT_EQ(t.channel, b.channel);
    EXPECT_EQ(generation, t.generation);
    EXPECT_EQ(generation, b.generation);
    EXPECT_EQ(info.ChannelWidth, t.width);
    EXPECT_EQ(info.ChannelWidth, b.width);
    EXPECT_EQ(info.Mcs.ss, t.streams);
    // Maximum width by the analysis rules, from the dissected capability fields.
    uint16_t maxWidth = MaxSupportedChannelWidth(uint8_t(b.generation), b.band);
    if (t.vhtWidthSet == 0 && b.band == 2400) maxWidth = 40;
    if (t.vhtWidthSet == 0 && b.band == 5000) maxWidth = 80;
    if (t.he160 && b.band == 6000) maxWidth = 160;
    if (t.eht320 && b.band == 6000) maxWidth = 320;
    EXPECT_EQ(info.MaxChannelWidth, maxWidth);

    // Centre frequency as the scan finds it: computed, else from the isolation keys.
    Network n;
    n.channel = b.channel;
    n.channelWidth = info.ChannelWidth;
    n.channelBand = b.band;
    auto centre =
        CalculateCenterFrequency(b.channel, info.ChannelWidth, info.Channel40MhzAbove, b.band);
    if (centre.ok()) n.frequencyInfo.central = *centre;
    SetFrequencyInfo(n, keys);
    EXPECT_EQ(n.frequencyInfo.central, b.centre);
    covered[std::to_string(b.generation) + "/" + std::to_string(b.band) + "/" +
            std::to_string(b.width)]++;
  }
  EXPECT_EQ(covered.size(), 29u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tv::wifiscan
