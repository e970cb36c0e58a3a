/*
 * Reads netsh wlan output block by block into interface records keyed by MAC. Each block between
 * blank lines becomes a map from label to values, and a block without a profile is passed over.
 * The remaining fields are then looked up by their English labels, so line order inside a block
 * hardly matters. A missing or unreadable number falls back to a default and does not drop the
 * interface.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/interfaces/parsers/text.h"
#include "daemon/logger/log.h"
#include "kit/strings.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::interfaces::parsers {
namespace {

// A decimal number as Go's ParseFloat reads it; only finite values count.
bool ParseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string z(s);
  char* end = nullptr;
  double v = std::strtod(z.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end check refuses text with a tail.
  // A number too large, such as 1e400, comes back infinite.
  if (end != z.c_str() + z.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool Atoi(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Megabits (of 1024 x 1024 bits) per second as whole bits per second; 0 when unreadable or
// out of range.
int64_t RateBps(const std::string& value) {
  double mbps = 0;
  if (!ParseFloat(value, mbps)) return 0;
  double bps = mbps * 1024 * 1024;
  // Converting a double beyond the int64_t range is undefined, so the bounds lie just inside it.
  if (!(bps > -9.2e18 && bps < 9.2e18)) return 0;
  return static_cast<int64_t>(bps);
}

int64_t Version(const std::string& radio) {
  static const struct {
    const char* type;
    int64_t version;
  } versions[] = {{"802.11a", 1},  {"802.11b", 2},  {"802.11g", 3}, {"802.11n", 4},
                  {"802.11ac", 5}, {"802.11ax", 6}, {"802.11be", 7}};
  for (const auto& v : versions)
    if (radio == v.type) return v.version;
  return 0;
}

}  // namespace

std::map<std::string, Interface> ParseNetshWlanOutput(std::string_view output) {
  std::map<std::string, Interface> table;
  for (std::string_view block : Split(output, "\r\n\r\n")) {
    std::vector<std::string> lines;
    for (std::string_view l : Split(block, "\r\n")) lines.emplace_back(l);
    auto values = parseValuesToMap(lines, ':');
    // Gives the first value of a label, or an empty string when the label is absent.
    auto first = [&](const char* key) {
      auto it = values.find(key);
      return it == values.end() || it->second.empty() ? std::string() : it->second.front();
    };
    if (!values.count("Profile")) continue;  // only a connected interface lists its profile
    std::string ssid = first("Profile");
    if (!ValidUtf8(ssid)) {
      auto decoded = decodeWindows1252ToUTF8(ssid);
      if (decoded)
        ssid = *decoded;
      else
        logger::Errorf("Error decoding ssid %s", ssid);
    }
    Interface i;
    std::string mac = first("Physical address");
    i.Mac = mac.empty() ? "" : discovery::utils::SanitizeMac(mac);
    i.Id = i.Mac;
    i.Name = ssid;
    i.Ratebps = RateBps(first("Receive rate (Mbps)"));
    i.RxRateBps = double(i.Ratebps);
    i.TxRateBps = double(RateBps(first("Transmit rate (Mbps)")));
    i.Wireless.Ssid = ssid;
    i.Wireless.Bssid = discovery::utils::SanitizeMac(first("BSSID"));
    std::string signal = first("Signal");
    int64_t quality = 0;
    if (!Atoi(signal.substr(0, signal.find('%')), quality)) quality = 0;
    // Maps 0% to 100% linearly onto -100 to -50.
    i.Wireless.Signal = double(quality) * 0.5 - 100;
    std::string band = first("Band");
    double ghz = 0;
    // Takes the number before the blank: 2.4 GHz gives 2400. The limit keeps the product well
    // within int64_t.
    if (ParseFloat(band.substr(0, band.find(' ')), ghz) && std::fabs(ghz) < 1e6)
      i.Wireless.Frequency = static_cast<int64_t>(float(ghz) * 1000.0f);
    int64_t channel = 0;
    if (Atoi(first("Channel"), channel)) i.Wireless.Channel = channel;
    i.Wireless.Version = Version(first("Radio type"));
    // Blocks without a physical address share the empty key, where the last one stays.
    table[i.Mac] = std::move(i);
  }
  return table;
}

}  // namespace tv::interfaces::parsers
