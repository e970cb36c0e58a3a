/*
 * Reads a simulated Wi-Fi environment from JSON and builds the 802.11 information elements that
 * its access points would broadcast. ParseWorld fills a World through ReadInterface and
 * ReadAccessPoint, which share a Reader that keeps the first error; a single failure discards the
 * whole result. Validation there fixes the combinations of band, channel, standard and width that
 * BeaconElements and its Put helpers later rely on without checking again. The channel arithmetic
 * in CentreChannel is shared by the VHT, HE and EHT elements, so they agree on where a wide
 * channel lies.
 */
#include "wifi_world.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "kit/files.h"
#include "kit/strings.h"

namespace tv::lab::wifi {
namespace {

using nlohmann::json;

// Element and extension IDs (IEEE 802.11-2020 9.4.2, 802.11ax, 802.11be).
constexpr uint8_t kSsid = 0, kRates = 1, kDsParameters = 3, kBssLoad = 11, kHtCaps = 45, kRsn = 48,
                  kExtRates = 50, kHtOperation = 61, kVhtCaps = 191, kVhtOperation = 192,
                  kVendor = 221, kExtension = 255;
// These ids are written as the first body byte of an element whose own id is kExtension; PutExt
// does this.
constexpr uint8_t kExtHeCaps = 35, kExtHeOperation = 36, kExtEhtOperation = 106, kExtEhtCaps = 108;

// Error state shared by the read functions of one parse. `path` names the part being read and
// prefixes the message; `error` may be null.
struct Reader {
  std::string path;
  std::string* error;
  bool ok = true;

  void Fail(const std::string& what) {
    // Only the first failure is stored, so callers may go on after an error without overwriting
    // its cause.
    if (ok && error) *error = path + ": " + what;
    ok = false;
  }
};

// Returns the address in lower case with colons, so that addresses can be compared as strings:
// "AA-BB-CC-00-11-22" becomes "aa:bb:cc:00:11:22". Without this, a link and its access point
// written in different styles would not match.
std::optional<std::string> NormalMac(const std::string& text) {
  std::string out;
  int digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // After each pair but the last, a ":" or "-" must follow and is consumed here. Twelve digits
      // in a row are therefore refused, and so is a separator at the end.
      if (++digits % 2 == 0 && digits < 12) {
        if (i + 1 >= text.size() || (text[i + 1] != ':' && text[i + 1] != '-')) return {};
        out += ':';
        ++i;
      }
    } else {
      return {};
    }
  }
  if (digits != 12) return {};
  return out;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  // Holds the first digit of a byte until its second arrives; -1 means none is waiting. Blanks may
  // stand anywhere, so "0a 1B" gives 0x0A, 0x1B, while an odd number of digits fails. An empty
  // text gives an empty list, not a failure.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = tv::HexDigit(c);
    if (v < 0) return {};
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return {};
  return out;
}

// Typed reads of optional members; a member of the wrong type is an error.
bool GetString(Reader& r, const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  // False means absent, null or of the wrong type, and `out` then keeps its value, so the defaults
  // of the structs survive. Only the wrong type marks the Reader as failed.
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_string()) {
    r.Fail(std::string(key) + " must be a string");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool GetBool(Reader& r, const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    r.Fail(std::string(key) + " must be true or false");
    return false;
  }
  out = it->get<bool>();
  return true;
}

bool GetNumber(Reader& r, const json& o, const char* key, double& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_number()) {
    r.Fail(std::string(key) + " must be a number");
    return false;
  }
  out = it->get<double>();
  return true;
}

bool GetInt(Reader& r, const json& o, const char* key, int64_t lo, int64_t hi, int64_t& out) {
  double v = 0;
  if (!GetNumber(r, o, key, v)) return false;
  // The range is checked while the value is still a double, because converting one that does not
  // fit into int64_t is undefined. 6.0 passes as a whole number; 6.5 does not.
  if (v != std::floor(v) || v < double(lo) || v > double(hi)) {
    r.Fail(std::string(key) + " must be a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi));
    return false;
  }
  out = static_cast<int64_t>(v);
  return true;
}

bool GetRates(Reader& r, const json& o, const char* key, std::vector<double>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_array()) {
    r.Fail(std::string(key) + " must be a list of rates in Mbps");
    return false;
  }
  // A given list replaces the earlier content instead of adding to it. An empty list is accepted
  // and counts as given.
  out.clear();
  for (const auto& v : *it) {
    if (!v.is_number() || v.get<double>() <= 0 || v.get<double>() > 127) {
      r.Fail(std::string(key) + " holds a rate that is not from 0.5 to 127 Mbps");
      return false;
    }
    out.push_back(v.get<double>());
  }
  return true;
}

bool ValidChannel(int band, int ch) {
  switch (band) {
    case 2400:
      return ch >= 1 && ch <= 14;
    case 5000:
      // Channels lie 4 apart in two runs, 36 to 144 and 149 to 177. The second needs its own
      // start, since 149 - 36 = 113 is not a multiple of 4.
      return (ch >= 36 && ch <= 144 && (ch - 36) % 4 == 0) ||
             (ch >= 149 && ch <= 177 && (ch - 149) % 4 == 0);
    case 6000:
      return ch >= 1 && ch <= 233 && (ch - 1) % 4 == 0;
  }
  return false;
}

int MaxWidth(const std::string& standard, int band) {
  if (standard == "a" || standard == "b" || standard == "g") return 20;
  // The order of the tests matters: "be" at 2.4 GHz is caught here and gets 40, before the 6 GHz
  // case can give 320.
  if (standard == "n" || band == 2400) return 40;
  if (standard == "be" && band == 6000) return 320;
  return 160;
}

// An unknown standard fits no band, so this check also rejects misspelt ones before MaxWidth and
// Generation see them.
bool StandardFitsBand(const std::string& s, int band) {
  if (band == 2400) return s == "b" || s == "g" || s == "n" || s == "ax" || s == "be";
  if (band == 5000) return s == "a" || s == "n" || s == "ac" || s == "ax" || s == "be";
  return s == "ax" || s == "be";
}

void ReadInterface(Reader& r, const json& o, Interface& i) {
  if (!o.is_object()) return r.Fail("must be an object or null");
  GetString(r, o, "name", i.name);
  GetString(r, o, "description", i.description);
  GetString(r, o, "guid", i.guid);
  std::string mac;
  // If mac has the wrong type, GetString has already recorded that, and the "missing" message is
  // dropped because the first failure wins.
  if (!GetString(r, o, "mac", mac)) return r.Fail("mac is missing");
  auto norm = NormalMac(mac);
  if (!norm) return r.Fail("mac " + mac + " is not a MAC address");
  i.mac = *norm;
  if (auto radio = o.find("radio"); radio != o.end() && !radio->is_null()) {
    if (!radio->is_object()) return r.Fail("radio must be an object");
    for (auto [key, flag] : {std::pair{"hardware", &i.hardware_radio_on},
                             std::pair{"software", &i.software_radio_on}}) {
      std::string v;
      // A switch that is not given keeps the default of the Interface.
      if (!GetString(r, *radio, key, v)) continue;
      if (v != "on" && v != "off")
        return r.Fail(std::string("radio.") + key + " must be on or off");
      *flag = v == "on";
    }
  }
  if (auto c = o.find("connected"); c != o.end() && !c->is_null()) {
    if (!c->is_object()) return r.Fail("connected must be an object or null");
    // Filled separately and stored at the end, so i.connected is set only when the whole link is
    // valid.
    Link link;
    std::string bssid;
    if (!GetString(r, *c, "bssid", bssid)) return r.Fail("connected.bssid is missing");
    auto nb = NormalMac(bssid);
    if (!nb) return r.Fail("connected.bssid " + bssid + " is not a MAC address");
    link.bssid = *nb;
    GetString(r, *c, "profile", link.profile);
    GetNumber(r, *c, "receiveRateMbps", link.receive_mbps);
    GetNumber(r, *c, "transmitRateMbps", link.transmit_mbps);
    if (link.receive_mbps < 0 || link.transmit_mbps < 0)
      return r.Fail("connected rates must not be negative");
    i.connected = link;
  }
  // Without a state of its own the interface's state follows from the access points, read later.
  GetString(r, o, "state", i.state);
}

void ReadAccessPoint(Reader& r, const json& o, AccessPoint& ap) {
  if (!o.is_object()) return r.Fail("must be an object");
  std::string hex;
  // ssidHex takes precedence over ssid and allows names whose bytes are not valid text in JSON.
  if (GetString(r, o, "ssidHex", hex)) {
    auto bytes = FromHex(hex);
    if (!bytes) return r.Fail("ssidHex is not hexadecimal");
    ap.ssid.assign(bytes->begin(), bytes->end());
  } else {
    GetString(r, o, "ssid", ap.ssid);
  }
  GetBool(r, o, "hidden", ap.hidden);
  std::string bssid;
  if (!GetString(r, o, "bssid", bssid)) return r.Fail("bssid is missing");
  auto nb = NormalMac(bssid);
  if (!nb) return r.Fail("bssid " + bssid + " is not a MAC address");
  ap.bssid = *nb;
  // Scratch value for the GetInt calls below; it is used only after a call that succeeded, except
  // for the channel, whose absence ends the reading.
  int64_t v = 0;
  if (GetInt(r, o, "rssi", -127, 0, v)) ap.rssi = int(v);
  std::string band = "2.4";
  GetString(r, o, "band", band);
  if (band == "2.4")
    ap.band_mhz = 2400;
  else if (band == "5")
    ap.band_mhz = 5000;
  else if (band == "6")
    ap.band_mhz = 6000;
  else
    return r.Fail("band must be \"2.4\", \"5\" or \"6\"");
  if (!GetInt(r, o, "channel", 1, 233, v)) return r.Fail("channel is missing");
  ap.channel = int(v);
  // Has to follow the band, since the same number can be valid in one band and not in another: 40
  // is a 5 GHz channel but not a 2.4 GHz one.
  if (!ValidChannel(ap.band_mhz, ap.channel))
    return r.Fail("channel " + std::to_string(ap.channel) + " is not a " + band + " GHz channel");
  GetString(r, o, "standard", ap.standard);
  if (!StandardFitsBand(ap.standard, ap.band_mhz))
    return r.Fail("standard " + ap.standard + " does not run on " + band + " GHz");
  if (GetInt(r, o, "width", 20, 320, v)) ap.width = int(v);
  if (ap.width != 20 && ap.width != 40 && ap.width != 80 && ap.width != 160 && ap.width != 320)
    return r.Fail("width must be 20, 40, 80, 160 or 320");
  if (ap.width > MaxWidth(ap.standard, ap.band_mhz))
    return r.Fail("width " + std::to_string(ap.width) + " is too wide for 802.11" + ap.standard +
                  " on " + band + " GHz");
  if (ap.band_mhz == 2400 && ap.width == 40 && ap.channel > 13)
    return r.Fail("channel 14 has no 40 MHz pair");
  if (GetInt(r, o, "streams", 1, 8, v)) ap.streams = int(v);
  GetString(r, o, "authentication", ap.authentication);
  GetString(r, o, "cipher", ap.cipher);
  GetString(r, o, "networkType", ap.network_type);
  // Both lists are read before the test, so an error in either is noticed. Giving just one of them
  // switches off the defaults for both.
  bool own_basic = GetRates(r, o, "basicRates", ap.basic_rates);
  bool own_other = GetRates(r, o, "otherRates", ap.other_rates);
  if (!own_basic && !own_other) {
    if (ap.band_mhz == 2400) {
      ap.basic_rates = {1, 2, 5.5, 11};
      // An 802.11b access point knows only the four rates above; later standards add the OFDM
      // rates, which makes 12 in all.
      if (ap.standard != "b") ap.other_rates = {6, 9, 12, 18, 24, 36, 48, 54};
    } else {
      ap.basic_rates = {6, 12, 24};
      ap.other_rates = {9, 18, 36, 48, 54};
    }
  }
  if (GetInt(r, o, "stations", 0, 65535, v)) ap.stations = int(v);
  if (GetInt(r, o, "utilization", 0, 255, v)) ap.utilization = int(v);
  if (GetString(r, o, "elements", hex)) {
    auto bytes = FromHex(hex);
    if (!bytes) return r.Fail("elements is not hexadecimal");
    ap.elements = std::move(*bytes);
  }
  // The limit matters when the SSID element is generated. With raw elements, BeaconElements
  // returns those bytes and does not use ssid.
  if (ap.ssid.size() > 32 && !ap.elements) return r.Fail("ssid is longer than 32 bytes");
}

// Appends one element as id, length and body: id 3 with the body {6} becomes 03 01 06.
void Put(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& body) {
  // Element bodies are at most 255 bytes; the generator never builds longer ones.
  out.push_back(id);
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// The length has to count the extension id, so it is put in front of the body before Put measures
// it. The body is taken by value because it is changed here.
void PutExt(std::vector<uint8_t>& out, uint8_t ext, std::vector<uint8_t> body) {
  body.insert(body.begin(), ext);
  Put(out, kExtension, body);
}

// Low byte first, as 802.11 fields are sent: 31250 is 0x7A12 and becomes 12 7A.
void Le16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A 2-bit-per-stream MCS map (VHT and HE): `code` for streams 1..n, 3 (not supported) above.
uint16_t McsMap(int streams, int code) {
  uint16_t map = 0;
  // Two streams with code 2 give binary 1010 in the low four bits and ones above, 0xFFFA.
  // McsMap(1, 0) gives 0xFFFC.
  for (int i = 0; i < 8; ++i) map |= static_cast<uint16_t>((i < streams ? code : 3) << (2 * i));
  return map;
}

uint8_t Lower(const std::string& s, size_t i) {
  return static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(s[i])));
}

// Only `text` is lowered, so `word` must be passed in lower case.
bool Contains(const std::string& text, const char* word) {
  std::string lower;
  for (size_t i = 0; i < text.size(); ++i) lower += static_cast<char>(Lower(text, i));
  return lower.find(word) != std::string::npos;
}

uint8_t CipherSuite(const std::string& cipher) {
  if (Contains(cipher, "gcmp")) return 8;
  if (Contains(cipher, "tkip")) return 2;
  // Also the answer for an empty or unrecognised cipher name.
  return 4;  // CCMP
}

void PutSecurity(std::vector<uint8_t>& out, const AccessPoint& ap) {
  const std::string& a = ap.authentication;
  // An open network carries no security element.
  if (Contains(a, "open") || a.empty()) return;
  bool enterprise = Contains(a, "enterprise");
  uint8_t cipher = CipherSuite(ap.cipher);
  if (Contains(a, "wpa2") || Contains(a, "wpa3")) {
    bool wpa3 = Contains(a, "wpa3");
    // Key management suites of the RSN element: 1 is 802.1X and 5 its SHA-256 form, 2 is a
    // pre-shared key and 8 is SAE. A text that names both WPA2 and WPA3 is treated as WPA3.
    uint8_t akm = enterprise ? (wpa3 ? 5 : 1) : (wpa3 ? 8 : 2);
    // Version 1, the group cipher, a count of one pairwise cipher and that cipher, then a count of
    // one key management suite and that suite. Counts and version are low byte first; the two
    // capability bytes appended below complete the 20-byte body.
    std::vector<uint8_t> rsn = {0x01, 0x00, 0x00,   0x0F, 0xAC, cipher, 0x01, 0x00, 0x00,
                                0x0F, 0xAC, cipher, 0x01, 0x00, 0x00,   0x0F, 0xAC, akm};
    // Protected management frames: required with WPA3, capable otherwise.
    Le16(rsn, wpa3 ? 0x00C0 : 0x0080);
    Put(out, kRsn, rsn);
  } else {  // WPA: the vendor element of the original Wi-Fi Protected Access
    Put(out, kVendor, {0x00, 0x50,
                       0xF2, 0x01,
                       0x01, 0x00,
                       0x00, 0x50,
                       0xF2, cipher,
                       0x01, 0x00,
                       0x00, 0x50,
                       0xF2, cipher,
                       0x01, 0x00,
                       0x00, 0x50,
                       0xF2, static_cast<uint8_t>(enterprise ? 1 : 2)});
  }
}

void PutRates(std::vector<uint8_t>& out, const AccessPoint& ap) {
  std::vector<uint8_t> all;
  // Rates are coded in units of 0.5 Mbps, with the top bit marking a basic rate: 5.5 becomes 11
  // and then 0x8B. Adding 0.5 rounds to the nearest unit instead of cutting off.
  for (double r : ap.basic_rates) all.push_back(static_cast<uint8_t>(0x80 | int(r * 2 + 0.5)));
  for (double r : ap.other_rates) all.push_back(static_cast<uint8_t>(int(r * 2 + 0.5)));
  if (all.empty()) return;
  // The Supported Rates element holds at most 8 rates and the others go to the extended one. The
  // 12 default rates of an 802.11g access point split into 8 and 4.
  size_t first = std::min<size_t>(all.size(), 8);
  Put(out, kRates, std::vector<uint8_t>(all.begin(), all.begin() + first));
  if (all.size() > first) Put(out, kExtRates, std::vector<uint8_t>(all.begin() + first, all.end()));
}

// The result decides which capability elements BeaconElements adds; 3 stands for a, b and g, which
// get none of them.
int Generation(const std::string& s) {
  if (s == "n") return 4;
  if (s == "ac") return 5;
  if (s == "ax") return 6;
  if (s == "be") return 7;
  return 3;
}

// Secondary 20 MHz above the primary (inside the primary's 40 MHz pair).
bool SecondaryAbove(const AccessPoint& ap) {
  // Must use the same limit as CentreChannel, or the announced secondary channel and the computed
  // centre would lie on different sides of the primary.
  if (ap.band_mhz == 2400) return ap.channel <= 7;
  int base = ap.band_mhz == 6000 ? 1 : (ap.channel >= 149 ? 149 : 36);
  // Even positions in the band have their partner above, odd ones below: 36 is at position 0 and
  // pairs upwards, 40 is at position 1 and pairs downwards.
  return ((ap.channel - base) / 4) % 2 == 0;
}

// The centre of the 80 (or 160) MHz segment that holds the primary, for 160 (320) MHz channels.
int PrimarySegmentCentre(const AccessPoint& ap, int width) {
  // Half the width selects the half that holds the primary: for channel 36 in a 160 MHz channel
  // this is the 80 MHz block centred on 42.
  return CentreChannel(ap.band_mhz, ap.channel, width / 2);
}

void PutHt(std::vector<uint8_t>& out, const AccessPoint& ap) {
  bool wide = ap.width >= 40;
  std::vector<uint8_t> caps(26, 0);
  // LDPC, 40 MHz when wider than 20, SM power save disabled, short GI 20 and 40.
  uint16_t info =
      static_cast<uint16_t>(0x0001 | (wide ? 0x0002 : 0) | 0x000C | 0x0020 | (wide ? 0x0040 : 0));
  caps[0] = static_cast<uint8_t>(info & 0xFF);
  caps[1] = static_cast<uint8_t>(info >> 8);
  caps[2] = 0x17;  // A-MPDU: 64 KiB, 8 us spacing
  // One byte per stream, with all eight of its MCS values set. HT defines four streams at most, so
  // further ones are left out.
  for (int s = 0; s < std::min(ap.streams, 4); ++s) caps[3 + s] = 0xFF;
  Put(out, kHtCaps, caps);

  std::vector<uint8_t> op(22, 0);
  op[0] = static_cast<uint8_t>(ap.channel);
  // The low bits give the secondary channel, 1 for above and 3 for below; 0x04 allows widths other
  // than 20 MHz. At 20 MHz the byte stays 0.
  if (wide) op[1] = static_cast<uint8_t>((SecondaryAbove(ap) ? 0x01 : 0x03) | 0x04);
  Put(out, kHtOperation, op);
}

void PutVht(std::vector<uint8_t>& out, const AccessPoint& ap) {
  std::vector<uint8_t> caps;
  // Maximum MPDU 11454, 160 MHz supported when the channel is 160 wide, short GI 80 (and 160).
  uint32_t info = 0x00000002 | (ap.width >= 160 ? 0x00000004 | 0x00000040 : 0) | 0x00000020;
  for (int i = 0; i < 4; ++i) caps.push_back(static_cast<uint8_t>(info >> (8 * i)));
  uint16_t map = McsMap(ap.streams, 2);  // MCS 0-9 on each stream
  // The receive map comes first and the transmit map second; the zero after each leaves its
  // highest rate unspecified.
  Le16(caps, map);
  Le16(caps, 0);
  Le16(caps, map);
  Le16(caps, 0);
  Put(out, kVhtCaps, caps);

  // All zero for 20 and 40 MHz, where the HT Operation element already tells the width.
  std::vector<uint8_t> op = {0, 0, 0};
  if (ap.width >= 80) {
    op[0] = 1;
    if (ap.width >= 160) {
      // A 160 MHz channel is announced by two centres, first that of the primary 80 MHz, then that
      // of the whole: 42 and 50 for channel 36.
      op[1] = static_cast<uint8_t>(PrimarySegmentCentre(ap, 160));
      op[2] = static_cast<uint8_t>(CentreChannel(ap.band_mhz, ap.channel, 160));
    } else {
      op[1] = static_cast<uint8_t>(CentreChannel(ap.band_mhz, ap.channel, 80));
    }
  }
  Le16(op, McsMap(1, 0));
  Put(out, kVhtOperation, op);
}

void PutHe(std::vector<uint8_t>& out, const AccessPoint& ap) {
  std::vector<uint8_t> caps(6, 0);  // MAC capabilities
  caps[0] = 0x01;                   // +HTC-HE support
  std::vector<uint8_t> phy(11, 0);
  uint8_t widths = 0;
  if (ap.band_mhz == 2400) {
    if (ap.width >= 40) widths |= 0x01;  // 40 MHz in 2.4 GHz
  } else {
    if (ap.width >= 40) widths |= 0x02;   // 40 and 80 MHz in 5/6 GHz
    if (ap.width >= 160) widths |= 0x04;  // 160 MHz in 5/6 GHz
  }
  // The width bits begin at bit 1 of the first PHY byte, so an 80 MHz channel at 5 GHz gives 0x04.
  phy[0] = static_cast<uint8_t>(widths << 1);
  phy[1] = 0x20;  // LDPC coding in payload
  caps.insert(caps.end(), phy.begin(), phy.end());
  uint16_t map = McsMap(ap.streams, 2);  // MCS 0-11 on each stream
  Le16(caps, map);
  Le16(caps, map);
  // Support for 160 MHz requires a second pair of receive and transmit maps. The width bit and the
  // presence of the pair must agree, or a parser would misread the length.
  if (widths & 0x04) {
    Le16(caps, map);
    Le16(caps, map);
  }
  PutExt(out, kExtHeCaps, caps);

  // HE Operation: parameters (default PE duration 4, TXOP threshold off), BSS colour 1, basic
  // HE-MCS set (MCS 0-7 on one stream); at 6 GHz the 6 GHz Operation Information follows.
  std::vector<uint8_t> op = {0x04, 0x00, 0x00, 0x01};
  Le16(op, McsMap(1, 0));
  if (ap.band_mhz == 6000) {
    op[2] = 0x02;  // 6 GHz Operation Information present
    // HE has no 320 MHz, so such a channel is announced here as its primary 160 MHz half; PutEht
    // gives the full width.
    int he_width = std::min(ap.width, 160);
    uint8_t code = he_width == 20 ? 0 : he_width == 40 ? 1 : he_width == 80 ? 2 : 3;
    int centre = ap.width >= 320 ? PrimarySegmentCentre(ap, 320)
                                 : CentreChannel(ap.band_mhz, ap.channel, he_width);
    uint8_t ccfs0 = static_cast<uint8_t>(centre), ccfs1 = 0;
    if (he_width == 160) {
      // For 160 MHz the primary 80 MHz centre goes first and the centre of the 160 MHz block
      // second: channel 37 gives 39 and 47.
      ccfs0 = static_cast<uint8_t>(CentreChannel(ap.band_mhz, ap.channel, 80));
      ccfs1 = static_cast<uint8_t>(centre);
    }
    op.insert(op.end(), {static_cast<uint8_t>(ap.channel), code, ccfs0, ccfs1, 0x00});
  }
  PutExt(out, kExtHeOperation, op);
}

void PutEht(std::vector<uint8_t>& out, const AccessPoint& ap) {
  std::vector<uint8_t> caps(2, 0);  // MAC capabilities
  std::vector<uint8_t> phy(9, 0);
  if (ap.width >= 320) phy[0] = 0x02;  // 320 MHz in 6 GHz
  caps.insert(caps.end(), phy.begin(), phy.end());
  // Receive streams are in the low four bits and transmit streams in the high four: two streams
  // give 0x22.
  uint8_t nss = static_cast<uint8_t>(ap.streams | ap.streams << 4);  // Rx and Tx streams
  // One three-byte map for widths up to 80 MHz, one more for 160 and another for 320, so a 320 MHz
  // channel carries 9 bytes.
  int maps = 1 + (ap.width >= 160 ? 1 : 0) + (ap.width >= 320 ? 1 : 0);
  for (int m = 0; m < maps; ++m) caps.insert(caps.end(), {nss, nss, nss});  // MCS 0-9, 10-11, 12-13
  PutExt(out, kExtEhtCaps, caps);

  uint8_t code = ap.width == 20    ? 0
                 : ap.width == 40  ? 1
                 : ap.width == 80  ? 2
                 : ap.width == 160 ? 3
                                   : 4;
  uint8_t ccfs0 = static_cast<uint8_t>(CentreChannel(ap.band_mhz, ap.channel, ap.width)), ccfs1 = 0;
  // From 160 MHz the first centre is that of the half holding the primary and the second that of
  // the whole channel. Channel 37 at 320 MHz gives 47 and 31.
  if (ap.width >= 160) {
    ccfs0 = static_cast<uint8_t>(PrimarySegmentCentre(ap, ap.width));
    ccfs1 = static_cast<uint8_t>(CentreChannel(ap.band_mhz, ap.channel, ap.width));
  }
  // Parameters: operation information present; basic EHT-MCS and NSS set (one stream each).
  PutExt(out, kExtEhtOperation, {0x01, 0x11, 0x11, 0x11, 0x11, code, ccfs0, ccfs1});
}

}  // namespace

const AccessPoint* World::Connected() const {
  // A recorded link does not count while the radio is off.
  if (!interface || !interface->connected || !interface->RadioOn()) return nullptr;
  // The first match wins if a BSSID occurs twice. The result points into access_points and is
  // invalid once that list changes.
  for (const auto& ap : access_points)
    if (ap.bssid == interface->connected->bssid) return &ap;
  return nullptr;
}

std::optional<World> ParseWorld(std::string_view text, std::string* error) {
  // With exceptions switched off, malformed text yields a discarded value, which the next test
  // catches.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    if (error) *error = "the Wi-Fi world is not a JSON object";
    return {};
  }
  World w;
  Reader r{"interface", error};
  if (auto it = doc.find("interface"); it != doc.end() && !it->is_null()) {
    Interface i;
    ReadInterface(r, *it, i);
    w.interface = i;
  }
  r.path = "world";
  GetBool(r, doc, "locationDenied", w.location_denied);
  int64_t code = 0;
  if (GetInt(r, doc, "scanError", 0, 0xFFFFFFFF, code)) w.scan_error = uint32_t(code);
  if (auto it = doc.find("accessPoints"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) r.Fail("accessPoints must be a list");
    // An earlier error stops the list from being read, which also keeps r.path at the place that
    // failed. The is_array test must stand before size().
    for (size_t i = 0; r.ok && it->is_array() && i < it->size(); ++i) {
      r.path = "accessPoints[" + std::to_string(i) + "]";
      AccessPoint ap;
      ReadAccessPoint(r, (*it)[i], ap);
      w.access_points.push_back(std::move(ap));
    }
  }
  if (!r.ok) return {};
  // Has to wait until the access points are read, because Connected looks the link up among them.
  // A state given in the JSON is kept.
  if (w.interface && w.interface->state.empty())
    w.interface->state = w.Connected() ? "connected" : "disconnected";
  return w;
}

std::optional<World> LoadWorld(const std::string& path, std::string* error) {
  auto text = tv::ReadFile(path);
  if (!text) {
    if (error) *error = "cannot read the Wi-Fi world " + path;
    return {};
  }
  return ParseWorld(*text, error);
}

int SignalQuality(int rssi) {
  // Maps -100 dBm to 0 and -50 dBm to 100 in a straight line, so -75 gives 50; values outside are
  // cut to the ends.
  return std::clamp(2 * (rssi + 100), 0, 100);
}

int PrimaryFrequency(int band_mhz, int channel) {
  // Channel 14 lies outside the 5 MHz raster of the others. Channel 6 gives 2437 MHz.
  if (band_mhz == 2400) return channel == 14 ? 2484 : 2407 + 5 * channel;
  if (band_mhz == 6000) return 5950 + 5 * channel;
  return 5000 + 5 * channel;
}

int CentreChannel(int band_mhz, int channel, int width) {
  if (width <= 20) return channel;
  // Any width above 20 is treated as 40 MHz here: channel 6 pairs upwards and has its centre at 8,
  // channel 11 pairs downwards and has it at 9.
  if (band_mhz == 2400) return channel <= 7 ? channel + 2 : channel - 2;
  int n = width / 20;  // 20 MHz channels in the block
  int base = band_mhz == 6000 ? 1 : (channel >= 149 ? 149 : 36);
  // Integer division finds the first channel of the aligned block. For channel 44 at 80 MHz, n is
  // 4 and (44 - 36) / 16 is 0, so the block starts at 36 and its centre is 36 + 6 = 42; channel 52
  // falls in the next block, with the centre 58.
  int block = base + ((channel - base) / (4 * n)) * (4 * n);
  return block + 2 * (n - 1);
}

std::string RadioType(const AccessPoint& ap) {
  return "802.11" + ap.standard;
}

std::vector<uint8_t> BeaconElements(const AccessPoint& ap) {
  // Elements given in the JSON replace the generated ones entirely; no other field of the access
  // point is looked at.
  if (ap.elements) return *ap.elements;
  std::vector<uint8_t> out;
  // A hidden network still sends the SSID element, with length 0.
  Put(out, kSsid,
      ap.hidden ? std::vector<uint8_t>{} : std::vector<uint8_t>(ap.ssid.begin(), ap.ssid.end()));
  PutRates(out, ap);
  if (ap.band_mhz == 2400) Put(out, kDsParameters, {static_cast<uint8_t>(ap.channel)});
  // Tests whether the values are given, not whether they are non-zero: 0 stations still produces
  // the element. If only one is given, the other is sent as 0.
  if (ap.stations || ap.utilization) {
    std::vector<uint8_t> load;
    Le16(load, static_cast<uint16_t>(ap.stations.value_or(0)));
    load.push_back(static_cast<uint8_t>(ap.utilization.value_or(0)));
    Le16(load, 31250);  // available admission capacity, 32 us units per second
    Put(out, kBssLoad, load);
  }
  PutSecurity(out, ap);
  int gen = Generation(ap.standard);
  // HT is left out at 6 GHz and VHT is confined to 5 GHz. An "ax" access point thus sends HT and
  // HE at 2.4 GHz, HT, VHT and HE at 5 GHz, and HE alone at 6 GHz.
  if (gen >= 4 && ap.band_mhz != 6000) PutHt(out, ap);
  if (gen >= 5 && ap.band_mhz == 5000) PutVht(out, ap);
  if (gen >= 6) PutHe(out, ap);
  if (gen >= 7) PutEht(out, ap);
  return out;
}

}  // namespace tv::lab::wifi
