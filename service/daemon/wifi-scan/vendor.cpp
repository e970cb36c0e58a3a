/*
 * Compares and normalises BSSIDs, and fills a Network's vendor and varnoData from them.
 * NetworkVendor hands the address, raw or with one bit cleared, to a process-wide resolver that
 * finds nothing until SetOuiResolver replaces it. AddVarnoData runs the range test between a BSSID
 * and each device's MAC, and that test parses both sides with parseMAC. Neither of the two reports
 * an error: without a vendor or a match, the field keeps its old value.
 */
#include "daemon/wifi-scan/vendor.h"

#include <charconv>
#include <cstdlib>

#include "kit/format.h"
#include "kit/strings.h"

namespace tv::wifiscan {
namespace {

OuiResolver& Resolver() {
  // Built on first use, so it is ready even for a call during static initialisation. Calling an
  // empty std::function throws, so a replacement must hold a target.
  static OuiResolver resolver = [](std::string_view) -> std::optional<std::string> {
    return std::nullopt;
  };
  return resolver;
}

}  // namespace

void SetOuiResolver(OuiResolver resolver) {
  Resolver() = std::move(resolver);
}

tv::Result<std::array<uint8_t, 6>> parseMAC(std::string_view text) {
  if (text.size() != 17) return tv::NewError("invalid MAC address length");
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < 6; i++) {
    // Each byte takes three characters, so the last pair starts at 15 and the length check above
    // keeps it in bounds.
    std::string_view pair = text.substr(i * 3, 2);
    int hi = HexDigit(pair[0]);
    int lo = HexDigit(pair[1]);
    if (hi < 0 || lo < 0) {
      auto inner = tv::Errorf("parsing %q: invalid syntax", std::string(pair));
      return tv::Wrap(inner, "invalid MAC address: " + inner.Message());
    }
    mac[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return mac;
}

tv::Result<bool> IsBSSIDInRange(std::string_view first, std::string_view second) {
  auto m = parseMAC(first);
  if (!m.ok()) return tv::NewError("invalid MAC address format");
  auto b = parseMAC(second);
  if (!b.ok()) return tv::NewError("invalid BSSID format");
  const auto& x = *m;
  const auto& y = *b;
  if (x[1] != y[1] || x[2] != y[2] || x[4] != y[4]) return false;
  if (x[0] == y[0]) {
    if (x[3] == y[3]) return std::abs(int(x[5]) - int(y[5])) <= 24;
    if (x[5] == y[5]) return std::abs(int(x[3]) - int(y[3])) <= 8;
    return false;
  }
  // Integer division drops the low two bits: 0x13 against 0x00 gives 4 and matches, 0x14 gives 5
  // and does not.
  if (x[3] == y[3] && (x[5] ^ y[5]) == 0x01) return std::abs(x[0] / 4 - y[0] / 4) <= 4;
  return (x[0] & ~0x02) == (y[0] & ~0x02);
}

tv::Result<std::string> ClearingBssidMacFormat(std::string_view bssid) {
  static const tv::Error kInvalid = tv::NewError("invalid BSSID format");
  auto groups = Split(bssid, ':');
  if (groups.size() != 6) return kInvalid;
  std::string_view first = groups[0];
  for (char c : first) {
    if (HexDigit(c) < 0) {
      auto inner =
          tv::Sprintf("encoding/hex: invalid byte: U+%04X '%c'", static_cast<unsigned char>(c), c);
      return tv::Errorf("invalid hex in BSSID: %v", tv::NewError(inner));
    }
  }
  // Checked after the digits, so "0g0" reports its bad byte, not its length. An empty group counts
  // as even and is caught next.
  if (first.size() % 2 != 0) {
    return tv::Errorf("invalid hex in BSSID: %v",
                      tv::NewError("encoding/hex: odd length hex string"));
  }
  if (first.empty()) return kInvalid;
  uint8_t b = static_cast<uint8_t>(HexDigit(first[0]) << 4 | HexDigit(first[1]));
  b &= static_cast<uint8_t>(~0x02);
  std::string out = tv::Sprintf("%02x", b);
  for (size_t i = 1; i < groups.size(); i++) {
    out += ':';
    out += groups[i];
  }
  return out;
}

void NetworkVendor(std::string_view bssid, Network& network, bool clear) {
  std::string mac(bssid);
  if (clear) {
    auto cleared = ClearingBssidMacFormat(bssid);
    mac = cleared.ok() ? *cleared : std::string();
  }
  if (auto vendor = Resolver()(mac)) network.vendor = *vendor;
}

void AddVarnoData(Network& network, std::string_view bssid,
                  const std::vector<discovery::utils::DiscoveredDevice>& devices) {
  std::string canonical = discovery::utils::SanitizeMac(bssid);
  for (const auto& d : devices) {
    // A device whose MAC does not parse is skipped and does not end the search.
    auto in = IsBSSIDInRange(canonical, d.net.mac);
    if (in.ok() && *in)
      network.varnoData =
          VarnoData{d.icon.zemradbId, d.identification.name, d.identification.model, d.net.mac};
  }
}

}  // namespace tv::wifiscan
