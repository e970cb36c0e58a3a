// A corpus of generated beacons, posted as scan rows to POST /wifi/scan and written to a capture
// (radiotap header with the primary channel's frequency) that tshark's 802.11 dissector reads
// (-T json): every network of the answer must agree with the dissection on primary channel,
// band, width, centre frequency and spatial streams, except where a kept rule of the scan
// differs from the standard (README.md lists them; each is counted below). tshark only reads
// the capture file written here.
//
// Debian 12's tshark (4.0) shows the 802.11be elements as undecoded bytes: their fields are
// read here from those bytes in the layout of IEEE 802.11be (Operation: parameters, basic
// EHT-MCS set, control, CCFS0, CCFS1; Capabilities: 2 MAC and 9 PHY bytes, then the <= 80, 160
// and 320 MHz maps as the HE 160 MHz bit and the EHT 320 MHz bit announce them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "daemon/api/networking_routes.h"
#include "daemon/auth/auth.h"
#include "daemon/wifi-scan/beacon_builder.h"
#include "daemon/wifi-scan/channel_health.h"
#include "daemon/windowsScan/scan_testing.h"
#include "kit/json.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::wifiscan {
namespace {

using testing::ElementList;

struct Beacon {
  std::string bssid;
  uint16_t frequency = 0;  // of the primary channel, for the radiotap header
  std::vector<uint8_t> elements;
  bool truncated = false;  // the list is cut short: no network
};

int Rand(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

uint16_t Base(uint16_t band) {
  return band == 2400 ? 2407 : band == 5000 ? 5000 : 5950;
}
uint16_t PrimaryFrequency(uint16_t band, int channel) {
  return band == 2400 && channel == 14 ? 2484 : static_cast<uint16_t>(Base(band) + 5 * channel);
}

// A 2-bit-per-stream map with `streams` supported streams (MCS limits at random), the rest 3.
uint16_t McsMap(std::mt19937& rng, int streams, int maxValue) {
  uint16_t map = 0xFFFF;
  for (int i = 0; i < streams; i++)
    map = static_cast<uint16_t>((map & ~(3 << (2 * i))) | Rand(rng, 0, maxValue) << (2 * i));
  return map;
}

// One channel configuration of a band: primary channel and centre (MHz) for a width.
struct Config {
  int channel;
  int width;
  int centre;
};

// The configurations of the isolation tables, plus the second 320 MHz channelization of 6 GHz
// (centres 6265, 6585, 6905 MHz) and channel 14.
std::vector<Config> Configs(uint16_t band, int width) {
  std::vector<Config> out;
  for (const auto& key : LoadedIsolationData().channelsIsolationInfoSortedKeys.at(band)) {
    int c = 0, w = 0, f = 0;
    std::sscanf(key.c_str(), "%d_%d_%d", &c, &w, &f);
    if (w == width) out.push_back({c, w, f});
  }
  if (band == 6000 && width == 320) {
    for (int centre : {63, 127, 191})
      for (int c = centre - 30; c <= centre + 30; c += 4)
        out.push_back({c, 320, 5950 + 5 * centre});
  }
  if (band == 2400 && width == 20) out.push_back({14, 20, 2484});
  return out;
}

// The centre channel of the `part` MHz half holding the primary (80 of 160, 160 of 320).
int HalfCentre(uint16_t band, const Config& c, int part) {
  int centreChannel = (c.centre - Base(band)) / 5;
  return c.channel < centreChannel ? centreChannel - part / 10 : centreChannel + part / 10;
}

Beacon Make(std::mt19937& rng, int generation, uint16_t band, const Config& cfg,
            std::string bssid) {
  Beacon b{std::move(bssid), PrimaryFrequency(band, cfg.channel), {}};
  auto byte = [&] { return static_cast<uint8_t>(Rand(rng, 0, 255)); };
  const uint8_t primary = static_cast<uint8_t>(cfg.channel);
  const int centreChannel = (cfg.centre - Base(band)) / 5;
  ElementList list;
  list.Add(0, {'l', 'a', 'b'}).Add(1, {0x8C, 0x12, 0x98, 0x24});
  if (band != 6000) list.Add(kIdDsParameterSet, {primary});
  list.Add(kIdBssLoad, testing::BssLoad(uint16_t(Rand(rng, 0, 300)), byte()));

  int streams = Rand(rng, 1, generation == 4 ? 4 : 8);
  if (band != 6000) {
    uint8_t masks[4] = {0, 0, 0, 0};
    for (int i = 0; i < std::min(streams, 4); i++) masks[i] = 0xFF;
    list.Add(kIdHtCapabilities, testing::HtCaps(masks[0], masks[1], masks[2], masks[3]));
    uint8_t offset = 0;
    if (cfg.width >= 40) {
      // The side of the 40 MHz pair that holds the primary.
      int pair = cfg.width == 40 ? cfg.centre : 0;
      if (cfg.width > 40) {
        int first = band == 2400 ? 1 : cfg.channel >= 149 ? 149 : 36;
        pair =
            PrimaryFrequency(band, cfg.channel) + (((cfg.channel - first) / 4) % 2 == 0 ? 10 : -10);
      }
      offset = pair > PrimaryFrequency(band, cfg.channel) ? 1 : 3;
    }
    list.Add(kIdHtOperation, testing::HtOp(primary, offset));
  }
  if (band == 5000 && generation >= 5) {
    auto caps = testing::VhtCaps(cfg.width == 160 ? 1 : 0, McsMap(rng, streams, 2), 0xFFFA);
    caps[0] = static_cast<uint8_t>((caps[0] & 0x0C) | (byte() & 0xF3));
    for (int i = 1; i < 4; i++) caps[i] = byte();
    list.Add(kIdVhtCapabilities, caps);
    if (cfg.width == 160)
      list.Add(kIdVhtOperation,
               testing::VhtOp(1, uint8_t(HalfCentre(band, cfg, 80)), uint8_t(centreChannel)));
    else if (cfg.width == 80)
      list.Add(kIdVhtOperation, testing::VhtOp(1, uint8_t(centreChannel), 0));
    else
      list.Add(kIdVhtOperation, testing::VhtOp(0, 0, 0));
  }
  bool he160 = false;
  if (generation >= 6) {
    uint8_t set =
        band == 2400
            ? (cfg.width == 40 ? 0x01 : 0)
            : static_cast<uint8_t>(0x02 | (cfg.width >= 160 || Rand(rng, 0, 1) ? 0x04 : 0));
    he160 = set & 0x04;
    auto caps = testing::HeCaps(set, McsMap(rng, streams, 2), 0xFFFA);
    for (int i = 0; i < 6; i++) caps[i] = byte();
    // Width set bits as chosen; no 80+80 MHz bit (its maps would follow).
    caps[6] = static_cast<uint8_t>((caps[6] & 0x0E) | (byte() & 0xE1));
    for (int i = 7; i < 17; i++) caps[i] = byte();
    caps[12] &= 0x7F;  // no HE PPE thresholds
    list.AddExt(kExtHeCapabilities, caps);
    if (band == 6000) {
      int heWidth = std::min(cfg.width, 160);
      uint8_t code = heWidth == 20 ? 0 : heWidth == 40 ? 1 : heWidth == 80 ? 2 : 3;
      int heCentre = cfg.width == 320 ? HalfCentre(band, cfg, 160) : centreChannel;
      Config half{cfg.channel, 160, 5950 + 5 * heCentre};
      auto op = heWidth == 160 ? testing::HeOp(primary, code, uint8_t(HalfCentre(band, half, 80)),
                                               uint8_t(heCentre))
                               : testing::HeOp(primary, code, uint8_t(heCentre), 0);
      if (Rand(rng, 0, 1)) {  // a co-hosted BSS adds one octet before the 6 GHz information
        op[1] |= 0x80;
        op.insert(op.begin() + 6, uint8_t(3));
      }
      list.AddExt(kExtHeOperation, op);
    } else {
      list.AddExt(kExtHeOperation, testing::HeOp());
    }
  }
  if (generation >= 7) {
    bool eht320 = cfg.width == 320 || (band == 6000 && Rand(rng, 0, 1));
    int maps = 1 + (he160 ? 1 : 0) + (eht320 ? 1 : 0);
    std::vector<std::vector<uint8_t>> m;
    for (int i = 0; i < maps; i++) {
      int n = Rand(rng, 1, 8);
      m.push_back({uint8_t(n | n << 4), uint8_t(Rand(rng, 0, 1) * (n | n << 4)),
                   uint8_t(Rand(rng, 0, 1) * (n | n << 4))});
    }
    std::vector<uint8_t> ppe;
    if (Rand(rng, 0, 2) == 0)
      for (int i = Rand(rng, 2, 9); i > 0; i--) ppe.push_back(byte());
    auto caps = testing::EhtCaps(eht320, m, ppe);
    for (int i = 0; i < 11; i++) caps[i] = byte();
    caps[2] = static_cast<uint8_t>((caps[2] & ~0x02) | (eht320 ? 0x02 : 0));
    caps[7] = static_cast<uint8_t>((caps[7] & ~0x08) | (ppe.empty() ? 0 : 0x08));
    list.AddExt(kExtEhtCapabilities, caps);
    uint8_t code = cfg.width == 20    ? 0
                   : cfg.width == 40  ? 1
                   : cfg.width == 80  ? 2
                   : cfg.width == 160 ? 3
                                      : 4;
    uint8_t ccfs0 = uint8_t(centreChannel), ccfs1 = 0;
    if (cfg.width >= 160) {
      ccfs0 = uint8_t(HalfCentre(band, cfg, cfg.width / 2));
      ccfs1 = uint8_t(centreChannel);
    }
    list.AddExt(kExtEhtOperation, testing::EhtOp(code, ccfs0, ccfs1));
  }
  b.elements = list.bytes();
  return b;
}

// Quirky lists around a valid beacon: vendor-specific and unknown extension elements,
// zero-length elements, an element twice (the later counts, for the scan and for the reading of
// the dissection below), a list cut short.
void AddQuirk(std::mt19937& rng, Beacon& b, int kind) {
  ElementList extra;
  switch (kind % 5) {
    case 0: {
      // An organisation no dissector knows: its bytes stay undecoded.
      std::vector<uint8_t> vendor = {0x02, 0x74, 0x76, 0x01};
      for (int i = Rand(rng, 0, 40); i > 0; i--) vendor.push_back(uint8_t(Rand(rng, 0, 255)));
      extra.Add(221, vendor).AddExt(uint8_t(Rand(rng, 200, 250)), {1, 2, 3});
      b.elements.insert(b.elements.begin(), extra.bytes().begin(), extra.bytes().end());
      break;
    }
    case 1:  // zero-length elements (a hidden SSID, a wildcard mesh ID)
      extra.Add(0, {}).Add(114, {});
      b.elements.insert(b.elements.begin(), extra.bytes().begin(), extra.bytes().end());
      break;
    case 2: {  // a BSS Load with other figures before the list's own
      extra.Add(kIdBssLoad, testing::BssLoad(1, 1));
      b.elements.insert(b.elements.begin(), extra.bytes().begin(), extra.bytes().end());
      break;
    }
    case 3:  // vendor element at the end
      extra.Add(221, {0x02, 0x74, 0x76, 0x02, 0x00, 0x00, 0x1C, 0x00, 0x00});
      b.elements.insert(b.elements.end(), extra.bytes().begin(), extra.bytes().end());
      break;
    case 4:  // cut short inside its last element
      b.elements.push_back(221);
      b.elements.push_back(40);
      b.elements.push_back(0x00);
      b.truncated = true;
      break;
  }
}

void WritePcap(const std::string& path, const std::vector<Beacon>& beacons) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](const void* p, size_t n) {
    out.write(static_cast<const char*>(p), std::streamsize(n));
  };
  auto u32 = [&](uint32_t v) { put(&v, 4); };
  auto u16 = [&](uint16_t v) { put(&v, 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(127);  // IEEE 802.11 with a radiotap header
  uint32_t t = 0;
  for (const auto& b : beacons) {
    std::vector<uint8_t> frame;
    // Radiotap: flags, rate, channel (frequency, flags), antenna signal.
    uint16_t chanFlags = b.frequency < 2500 ? 0x00C0 : 0x0140;
    frame = {0x00,
             0x00,
             15,
             0x00,
             0x2E,
             0x00,
             0x00,
             0x00,
             0x00,
             12,
             uint8_t(b.frequency & 0xFF),
             uint8_t(b.frequency >> 8),
             uint8_t(chanFlags & 0xFF),
             uint8_t(chanFlags >> 8),
             uint8_t(-50)};
    uint8_t mac[6];
    std::sscanf(b.bssid.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2],
                &mac[3], &mac[4], &mac[5]);
    frame.insert(frame.end(), {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    frame.insert(frame.end(), mac, mac + 6);
    frame.insert(frame.end(), mac, mac + 6);
    frame.insert(frame.end(), {0x00, 0x00});
    frame.insert(frame.end(), 8, 0);                      // timestamp
    frame.insert(frame.end(), {0x64, 0x00, 0x01, 0x04});  // interval, capabilities
    frame.insert(frame.end(), b.elements.begin(), b.elements.end());
    u32(++t);
    u32(0);
    u32(uint32_t(frame.size()));
    u32(uint32_t(frame.size()));
    put(frame.data(), frame.size());
  }
}

// --- reading tshark's dissection

// The last value of `key` anywhere inside `v` (tshark repeats keys inside one object).
const json::Value* Find(const json::Value& v, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& [k, m] : v.Members()) {
    if (k == key) found = &m;
    if (m.IsObject())
      if (const auto* inner = Find(m, key)) found = inner;
  }
  return found;
}
long Num(const json::Value* v) {
  return v ? std::strtol(v->Text().c_str(), nullptr, 0) : -1;
}
std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 3)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// What the dissection says, by the standard.
struct Dissected {
  std::string bssid;
  int band = 0, channel = -1, width = 20, centre = 0, streams = 0;
  bool eightyPlusEighty = false;
};

Dissected Read(const json::Value& packet) {
  const json::Value& layers = *Find(packet, "layers");
  Dissected d;
  d.bssid = Find(layers, "wlan.bssid")->Text();
  int freq = int(Num(Find(layers, "wlan_radio.frequency")));
  d.band = freq < 2500 ? 2400 : freq < 5925 ? 5000 : 6000;

  // The elements, the last of each kind (element number, extension number).
  std::map<int, const json::Value*> e;
  for (const auto& [k, m] : Find(layers, "wlan.tagged.all")->Members()) {
    if (k == "wlan.tag" && m.IsObject()) e[int(Num(Find(m, "wlan.tag.number")))] = &m;
    if (k == "wlan.ext_tag" && m.IsObject()) e[256 + int(Num(Find(m, "wlan.ext_tag.number")))] = &m;
  }
  auto el = [&](int n) { return e.count(n) ? e[n] : nullptr; };
  auto field = [&](int n, const char* key) { return el(n) ? Find(*el(n), key) : nullptr; };
  auto raw = [&](int ext) {
    auto* data = field(256 + ext, "wlan.ext_tag.data");
    return data ? Hex(data->Text()) : std::vector<uint8_t>{};
  };

  if (field(3, "wlan.ds.current_channel"))
    d.channel = int(Num(field(3, "wlan.ds.current_channel")));
  else if (field(61, "wlan.ht.info.primarychannel"))
    d.channel = int(Num(field(61, "wlan.ht.info.primarychannel")));
  else
    d.channel = int(Num(field(256 + 36, "wlan.ext_tag.he_operation.6ghz.primary_channel")));
  int primary = PrimaryFrequency(uint16_t(d.band), d.channel);
  d.centre = primary;
  auto centreOf = [&](long ch) { return int(Base(uint16_t(d.band)) + 5 * ch); };

  long offset = Num(field(61, "wlan.ht.info.secchanoffset"));
  if (offset == 1 || offset == 3) {
    d.width = 40;
    d.centre = primary + (offset == 1 ? 10 : -10);
  }
  if (d.band == 5000 && el(192)) {
    long w = Num(field(192, "wlan.vht.op.channelwidth"));
    long c0 = Num(field(192, "wlan.vht.op.channelcenter0"));
    long c1 = Num(field(192, "wlan.vht.op.channelcenter1"));
    if (w == 1 && c1 == 0) {
      d.width = 80;
      d.centre = centreOf(c0);
    } else if (w == 1 && std::abs(c1 - c0) == 8) {
      d.width = 160;
      d.centre = centreOf(c1);
    } else if (w == 2) {
      d.width = 160;
      d.centre = centreOf(c0);
    } else if (w == 1 || w == 3) {
      d.width = 160;
      d.eightyPlusEighty = true;
    }
  }
  if (!el(61) && !el(192) &&
      field(256 + 36, "wlan.ext_tag.he_operation.6ghz.control.channel_width")) {
    long code = Num(field(256 + 36, "wlan.ext_tag.he_operation.6ghz.control.channel_width"));
    long c0 = Num(field(256 + 36, "wlan.ext_tag.he_operation.6ghz.chan_center_freq_seg_0"));
    long c1 = Num(field(256 + 36, "wlan.ext_tag.he_operation.6ghz.chan_center_freq_seg_1"));
    d.width = 20 << code;
    d.centre = centreOf(code == 3 && c1 != 0 ? c1 : c0);
    if (code == 3 && c1 != 0 && std::abs(c1 - c0) > 16) d.eightyPlusEighty = true;
  }
  if (auto op = raw(106); op.size() >= 8 && (op[0] & 0x01) && (op[5] & 0x07) <= 4) {
    int code = op[5] & 0x07;
    d.width = 20 << code;
    d.centre = centreOf(code >= 3 ? op[7] : op[6]);
    d.eightyPlusEighty = false;
  }
  if (d.width == 20) d.centre = primary;

  // Streams: the widest EHT map, else the HE, VHT or HT maps.
  if (auto caps = raw(108); caps.size() >= 14) {
    bool he160 = Num(field(256 + 35, "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz")) == 1;
    int maps = 1 + (he160 ? 1 : 0) + ((caps[2] & 0x02) ? 1 : 0);
    size_t at = 11 + 3 * (maps - 1);
    uint32_t v = caps[at] | caps[at + 1] << 8 | caps[at + 2] << 16;
    for (int i = 0; i < 6; i++) d.streams = std::max<int>(d.streams, (v >> (4 * i)) & 0xF);
  } else if (el(256 + 35)) {
    for (int i = 1; i <= 8; i++) {
      auto key = "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_" + std::to_string(i) + "_ss";
      d.streams += Num(field(256 + 35, key.c_str())) != 3;
    }
  } else if (el(191)) {
    for (int i = 1; i <= 8; i++) {
      auto key = "wlan.vht.mcsset.rxmcsmap.ss" + std::to_string(i);
      d.streams += Num(field(191, key.c_str())) != 3;
    }
  } else if (el(45)) {
    for (const char* key : {"wlan.ht.mcsset.rxbitmask.0to7", "wlan.ht.mcsset.rxbitmask.8to15",
                            "wlan.ht.mcsset.rxbitmask.16to23", "wlan.ht.mcsset.rxbitmask.24to31"})
      d.streams += Num(field(45, key)) != 0;
  }
  return d;
}

TEST(WifiScanTsharkAgreement, ScanAnswerAgreesWithTheDissection) {
  ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0)
      << "tshark is not installed (scripts/deps.sh)";
  std::mt19937 rng(80211);
  std::vector<Beacon> beacons;
  struct Kind {
    int generation;
    uint16_t band;
    std::vector<int> widths;
  };
  const Kind kinds[] = {
      {4, 2400, {20, 40}}, {4, 5000, {20, 40}},          {5, 5000, {20, 40, 80, 160}},
      {6, 2400, {20, 40}}, {6, 5000, {20, 40, 80, 160}}, {6, 6000, {20, 40, 80, 160}},
      {7, 2400, {20, 40}}, {7, 5000, {20, 40, 80, 160}}, {7, 6000, {20, 40, 80, 160, 320}},
  };
  auto bssid = [&] {
    char text[18];
    std::snprintf(text, sizeof text, "02:%02x:%02x:%02x:%02x:%02x", Rand(rng, 0, 255),
                  Rand(rng, 0, 255), Rand(rng, 0, 255), Rand(rng, 0, 255),
                  unsigned(beacons.size() & 0xFF));
    return std::string(text);
  };
  for (int round = 0; round < 6; round++)
    for (const auto& k : kinds)
      for (int w : k.widths) {
        auto configs = Configs(k.band, w);
        beacons.push_back(Make(rng, k.generation, k.band,
                               configs[size_t(Rand(rng, 0, int(configs.size()) - 1))], bssid()));
      }
  // Channel 14, every 320 MHz centre of 6 GHz, and 80+80 MHz at 5 GHz in both signallings.
  beacons.push_back(Make(rng, 4, 2400, {14, 20, 2484}, bssid()));
  for (int centre : {31, 63, 95, 127, 159, 191})
    beacons.push_back(Make(rng, 7, 6000, {centre + 2, 320, 5950 + 5 * centre}, bssid()));
  for (int oldWay : {0, 1}) {
    Beacon b = Make(rng, 5, 5000, {36, 80, 5210}, bssid());
    ElementList op;
    op.Add(kIdVhtOperation, testing::VhtOp(oldWay ? 3 : 1, 42, 155));
    b.elements.insert(b.elements.end(), op.bytes().begin(), op.bytes().end());
    beacons.push_back(b);
  }
  for (int q = 0; q < 25; q++) {
    const auto& k = kinds[size_t(Rand(rng, 0, 8))];
    auto configs = Configs(k.band, k.widths[size_t(Rand(rng, 0, int(k.widths.size()) - 1))]);
    Beacon b = Make(rng, k.generation, k.band,
                    configs[size_t(Rand(rng, 0, int(configs.size()) - 1))], bssid());
    AddQuirk(rng, b, q);
    beacons.push_back(b);
  }
  ASSERT_GE(beacons.size(), 200u);

  // The rows through the route, on a machine whose netsh lists none of them (the elements decide).
  windowsscan::testing::FakeMachine machine;
  auto system = machine.System();
  api::Router router;
  ASSERT_FALSE(api::wifiRouter(router, machine.cache(), &system));
  std::string body = R"({"windows":[)";
  for (size_t i = 0; i < beacons.size(); i++) {
    body += i ? "," : "";
    body +=
        R"({"ssid":"lab","bss_id":")" + beacons[i].bssid + R"(","rssi":-60,"information_frame":[)";
    for (size_t j = 0; j < beacons[i].elements.size(); j++)
      body += (j ? "," : "") + std::to_string(beacons[i].elements[j]);
    body += "]}";
  }
  body += "]}";
  api::RawRequest req{api::http::verb::post, "/wifi/scan", 11};
  req.set(api::http::field::host, "127.0.0.1");
  req.set("X-Tivoran-Client", "1");
  req.set(api::http::field::authorization, "Bearer t0ken");
  req.body() = body;
  auto auth = auth::Authenticator::WithToken("t0ken");
  auto out = router.Route(req, *auth);
  ASSERT_EQ(out.kind, api::Router::Outcome::kHandler);
  api::Request view(req, out.path, out.query, out.vars);
  auto answer = (*out.handler)(view);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  WifiScanData scan;
  ASSERT_FALSE(json::Decode(answer.body, scan));
  std::map<std::string, const Network*> byBssid;
  for (const auto& n : scan.wifis) byBssid[n.bssid] = &n;

  testkit::TempDir dir("tv-wifiscan-tshark");
  std::string path = dir / "beacons.pcap";
  WritePcap(path, beacons);
  auto [status, text] = testkit::RunTool("tshark -n -r " + path + " -T json 2>/dev/null");
  ASSERT_EQ(status, 0);
  auto packets = json::Parse(text);
  ASSERT_TRUE(packets.ok()) << packets.error().Message();
  ASSERT_EQ(packets->Items().size(), beacons.size());

  std::map<std::string, int> kept;  // cases where a kept rule differs from the standard
  std::set<std::string> covered;
  for (size_t i = 0; i < beacons.size(); i++) {
    Dissected t = Read(packets->Items()[i]);
    SCOPED_TRACE(::testing::Message() << "beacon " << i << " " << t.bssid << " band " << t.band
                                      << " channel " << t.channel << " width " << t.width);
    ASSERT_EQ(t.bssid, beacons[i].bssid);
    auto it = byBssid.find(t.bssid);
    if (beacons[i].truncated) {
      EXPECT_EQ(it, byBssid.end()) << "a list cut short leaves the row out";
      continue;
    }
    ASSERT_NE(it, byBssid.end()) << "network missing from the answer";
    const Network& n = *it->second;
    EXPECT_EQ(n.channel, t.channel);
    EXPECT_EQ(n.channelBand, t.band);
    EXPECT_EQ(n.channelWidth, t.width);
    EXPECT_EQ(n.mcsInfo.ss, t.streams);
    if (t.eightyPlusEighty) {
      // Kept: 80+80 MHz is reported as the 160 MHz channel that holds the primary.
      kept["80+80 as 160"]++;
    } else {
      EXPECT_EQ(n.frequencyInfo.central, t.centre);
    }
    covered.insert(std::to_string(t.band) + "/" + std::to_string(t.width) + "/" +
                   std::to_string(n.wifiType));
  }
  EXPECT_EQ(kept["80+80 as 160"], 2);
  EXPECT_GE(covered.size(), 29u);
  EXPECT_EQ(byBssid.size(), beacons.size() - 5);  // every fifth quirk cuts its list short
}

}  // namespace
}  // namespace tv::wifiscan
