#include "daemon/windowsScan/netsh.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/logger/log.h"
#include "kit/strings.h"
#include "kit/waitgroup.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::windowsscan {
namespace {

// The patterns of the interface listing.
struct Patterns {
  // netsh writes in the console's code page, so the interface listing is read as bytes: in
  // UTF-8 mode a name with a byte that is not UTF-8 ("Caf\xE9-Libre") would match nothing.
  RE2 connectedBssid{R"((?im)^\s*bssid\s*:\s*([0-9a-fA-F:]+?)\s*$)", Bytes()};
  RE2 connectedSsid{R"((?im)^\s*ssid\s*:\s*(.+?)\s*$)", Bytes()};

  static RE2::Options Bytes() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }
};

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

constexpr size_t kMaxLine = 64 * 1024;

const std::vector<std::string> kNetworksCommand = {"netsh.exe", "wlan", "show", "networks",
                                                   "mode=Bssid"};
const std::vector<std::string> kInterfacesCommand = {"netsh.exe", "wlan", "show", "interfaces"};

// Length of the Unicode white-space character at the start of `s` (Go's unicode.IsSpace:
// ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000), else 0.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  unsigned cp = (c & 0x0F) << 12 | (static_cast<unsigned char>(s[1]) & 0x3F) << 6 |
                (static_cast<unsigned char>(s[2]) & 0x3F);
  if ((c & 0xF0) != 0xE0) return 0;
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
               cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

// Length of the white space that ends `s`.
size_t SpaceBefore(std::string_view s) {
  for (size_t n : {1, 2, 3}) {
    if (s.size() >= n && SpaceAt(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (size_t n = SpaceBefore(s)) s.remove_suffix(n);
  return s;
}

// Lower case for the labels' scripts: ASCII and the accented capitals of Latin-1 (Spanish);
// no-break spaces become blanks. Written into `out`, whose room is kept from line to line.
void LowerLine(std::string_view s, std::string& out) {
  out.resize(s.size());
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out[n++] = static_cast<char>(c + 32);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      out[n++] = ' ';
      i++;
    } else if (c == 0xC3 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      out[n++] = static_cast<char>(c);
      out[n++] = static_cast<char>(d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d);
      i++;
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  out.resize(n);
}

std::string LowerLine(std::string_view s) {
  std::string out;
  LowerLine(s, out);
  return out;
}

template <class T>
bool ReadNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The white space of the patterns' \s.
bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

size_t Run(std::string_view s, size_t at, bool (*in)(char)) {
  size_t end = at;
  while (end < s.size() && in(s[end])) end++;
  return end - at;
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Tries `value` at each place where one of `labels` stands (leftmost first; at the line's
// start only, when `anchored`) followed by "\s*:"; `value` gets the position after the colon
// and gives the captured value, or none to go on.
template <class Value>
std::optional<std::string_view> AfterLabel(std::string_view line,
                                           std::initializer_list<std::string_view> labels,
                                           bool anchored, Value value) {
  for (size_t from = 0;;) {
    // The leftmost place of any label: most lines hold none.
    size_t at = std::string_view::npos;
    if (anchored)
      at = from == 0 ? 0 : at;
    else
      for (auto label : labels) at = std::min(at, line.find(label, from));
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    for (auto label : labels) {
      if (line.compare(at, label.size(), label) != 0) continue;
      size_t i = at + label.size();
      i += Run(line, i, Blank);
      if (i == line.size() || line[i] != ':') continue;
      if (auto v = value(i + 1)) return v;
    }
  }
}

// "<label>\s*:\s*" then a value whose length at the start of the rest `value` gives (0: none).
std::optional<std::string_view> LabelledValue(std::string_view line,
                                              std::initializer_list<std::string_view> labels,
                                              bool anchored, size_t (*value)(std::string_view)) {
  return AfterLabel(line, labels, anchored, [&](size_t i) -> std::optional<std::string_view> {
    i += Run(line, i, Blank);
    if (size_t n = value(line.substr(i))) return line.substr(i, n);
    return std::nullopt;
  });
}

// Length of the character that "." takes at s[at]: a well-formed UTF-8 sequence but a line
// feed, and also a surrogate's three bytes; 0 where no character starts.
size_t AnyCharAt(std::string_view s, size_t at) {
  if (s[at] == '\n') return 0;
  if (size_t n = Utf8SequenceAt(s, at)) return n;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  bool surrogate =
      at + 3 <= s.size() && byte(0) == 0xED && (byte(1) & 0xE0) == 0xA0 && (byte(2) & 0xC0) == 0x80;
  return surrogate ? 3 : 0;
}

// (?:authentication|autenticación|驗證|验证)\s*:\s*(.+): the characters up to the first byte
// that is none; when none follows the blanks, the last blank.
std::optional<std::string_view> AuthenticationValue(std::string_view line) {
  return AfterLabel(line, {"authentication", "autenticación", "驗證", "验证"}, false,
                    [&](size_t i) -> std::optional<std::string_view> {
                      size_t blanks = Run(line, i, Blank);
                      size_t start = i + blanks, end = start;
                      while (end < line.size())
                        if (size_t n = AnyCharAt(line, end))
                          end += n;
                        else
                          break;
                      if (end > start) return line.substr(start, end - start);
                      if (blanks) return line.substr(start - 1, 1);
                      return std::nullopt;
                    });
}

size_t Digits(std::string_view s) {
  return Run(s, 0, Digit);
}

// 802\.11[a-z]+
size_t RadioType(std::string_view s) {
  if (!StartsWith(s, "802.11")) return 0;
  size_t letters = Run(s, 6, [](char c) { return c >= 'a' && c <= 'z'; });
  return letters ? 6 + letters : 0;
}

// (2[.,]4|5|6)\s*ghz
size_t BandValue(std::string_view s) {
  size_t n = 0;
  if (s.size() >= 3 && s[0] == '2' && (s[1] == '.' || s[1] == ',') && s[2] == '4')
    n = 3;
  else if (!s.empty() && (s[0] == '5' || s[0] == '6'))
    n = 1;
  if (n == 0) return 0;
  return s.compare(n + Run(s, n, Blank), 3, "ghz") == 0 ? n : 0;
}

// (\d+)\s*\(\d+ %\)
size_t UtilizationValue(std::string_view s) {
  size_t n = Digits(s);
  if (n == 0) return 0;
  size_t i = n + Run(s, n, Blank);
  if (i == s.size() || s[i] != '(') return 0;
  size_t inner = Run(s, i + 1, Digit);
  return inner && s.compare(i + 1 + inner, 3, " %)") == 0 ? n : 0;
}

// bssid \d+\s+:\s+([0-9a-fA-F:]+)
std::optional<std::string_view> BssidValue(std::string_view line) {
  for (size_t at = line.find("bssid "); at != std::string_view::npos;
       at = line.find("bssid ", at + 1)) {
    size_t i = at + 6;
    size_t digits = Run(line, i, Digit);
    size_t blanks = Run(line, i + digits, Blank);
    i += digits + blanks;
    if (!digits || !blanks || i == line.size() || line[i] != ':') continue;
    blanks = Run(line, i + 1, Blank);
    i += 1 + blanks;
    size_t n = Run(line, i, [](char c) { return HexDigit(c) >= 0 || c == ':'; });
    if (blanks && n) return line.substr(i, n);
  }
  return std::nullopt;
}

}  // namespace

std::string getSecurityStandard(std::string_view authentication) {
  static const std::unordered_map<std::string_view, const char*> kStandards = {
      {"open", "Open"},
      {"abierta", "Open"},
      {"开放", "Open"},
      {"開放", "Open"},
      {"wpa-personal", "WPA-PSK"},
      {"wpa-个人", "WPA-PSK"},
      {"wpa-個人", "WPA-PSK"},
      {"wpa2-personal", "WPA2-PSK"},
      {"wpa2-个人", "WPA2-PSK"},
      {"wpa2-個人", "WPA2-PSK"},
      {"wpa3-personal", "WPA3-SAE"},
      {"wpa3-个人", "WPA3-SAE"},
      {"wpa3-個人", "WPA3-SAE"},
      {"wpa-enterprise", "WPA-EAP"},
      {"wpa-企业", "WPA-EAP"},
      {"wpa-企業", "WPA-EAP"},
      {"wpa2-enterprise", "WPA2-EAP"},
      {"wpa2-企业", "WPA2-EAP"},
      {"wpa2-企業", "WPA2-EAP"},
      {"wpa3-enterprise", "WPA3-EAP"},
      {"wpa3-企业", "WPA3-EAP"},
      {"wpa3-企業", "WPA3-EAP"},
  };
  auto it = kStandards.find(LowerLine(authentication));
  return it == kStandards.end() ? "Unknown" : it->second;
}

uint8_t RadioTypeGeneration(std::string_view radioType) {
  static const std::unordered_map<std::string_view, uint8_t> kGenerations = {
      {"802.11a", 1},  {"802.11b", 2},  {"802.11g", 3},  {"802.11n", 4},
      {"802.11ac", 5}, {"802.11ax", 6}, {"802.11be", 7},
  };
  auto it = kGenerations.find(radioType);
  return it == kGenerations.end() ? 0 : it->second;
}

std::optional<std::string_view> NetshLineValue(NetshLine kind, std::string_view line) {
  switch (kind) {
    case NetshLine::kBssid:
      return BssidValue(line);
    case NetshLine::kRadioType:
      return LabelledValue(line, {"radio type", "tipo de radio", "无线电波类型", "無線電波類型"},
                           false, RadioType);
    case NetshLine::kBand:
      return LabelledValue(line, {"band", "banda", "频带", "頻帶"}, false, BandValue);
    case NetshLine::kChannel:
      // At the line's start only: elsewhere the Spanish "uso del canal: 51" of the BSS load
      // block would read as channel 51.
      return LabelledValue(line, {"channel", "canal", "頻道", "频道"}, true, Digits);
    case NetshLine::kStations:
      return LabelledValue(
          line, {"connected stations", "estaciones conectadas", "已連線站台", "已连接站台"}, false,
          Digits);
    case NetshLine::kAuthentication:
      return AuthenticationValue(line);
    case NetshLine::kUtilization:
      return LabelledValue(line, {"channel utilization", "uso del canal", "頻道最佳化", "频道优化"},
                           false, UtilizationValue);
  }
  return std::nullopt;
}

std::pair<NetshNetworks, Error> parseNetshOutput(std::string_view text) {
  NetshNetworks records;
  std::string current;  // canonical BSSID of the block being read
  std::string security;
  bool bssLoad = false;
  std::string line;
  // Every change goes to the record of the current BSSID; lines before the first BSSID (the
  // SSID's own lines) change none.
  auto record = [&]() -> WindowsBSSIDInfo* {
    auto it = records.find(current);
    return it == records.end() ? nullptr : &it->second;
  };

  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxLine)
      return {std::move(records), NewError("bufio.Scanner: token too long")};
    LowerLine(TrimSpace(text.substr(start, end - start)), line);
    start = end + 1;

    // Every value line has a colon; the BSS load heading may not.
    const bool labelled = line.find(':') != std::string::npos;
    std::optional<std::string_view> v;
    if (labelled && (v = NetshLineValue(NetshLine::kBssid, line))) {
      current = discovery::utils::SanitizeMac(*v);
      records[current] = WindowsBSSIDInfo{current, 0, 0, 0, 0, 0, security};
      bssLoad = false;
    } else if (labelled && (v = NetshLineValue(NetshLine::kRadioType, line))) {
      if (auto* r = record()) r->WifiType = RadioTypeGeneration(*v);
    } else if (labelled && !StartsWith(line, "bssid") &&
               (v = NetshLineValue(NetshLine::kBand, line))) {
      uint16_t mhz = v->size() == 3 ? 2400 : *v == "5" ? 5000 : 6000;
      if (auto* r = record()) r->Band = mhz;
    } else if (labelled && (v = NetshLineValue(NetshLine::kChannel, line))) {
      uint16_t channel = 0;
      if (!ReadNumber(*v, channel)) {
        logger::Errorf("Error converting channel: %v", "value out of range");
        continue;
      }
      if (auto* r = record()) r->Channel = channel;
    } else if (labelled && (v = NetshLineValue(NetshLine::kAuthentication, line))) {
      security = getSecurityStandard(TrimSpace(*v));
    } else if (line.find("bss load") != std::string::npos ||
               line.find("carga bss") != std::string::npos ||
               line.find("bss 載入") != std::string::npos ||
               line.find("bss 载入") != std::string::npos) {
      bssLoad = true;
    } else if (bssLoad && labelled) {
      if ((v = NetshLineValue(NetshLine::kStations, line))) {
        uint16_t clients = 0;
        if (!ReadNumber(*v, clients)) clients = 0;
        if (auto* r = record()) r->Clients = clients;
      } else if ((v = NetshLineValue(NetshLine::kUtilization, line))) {
        // The element's 0-255 scale; a larger number is no utilization and changes nothing.
        unsigned raw = 0;
        if (ReadNumber(*v, raw) && raw <= 255) {
          if (auto* r = record())
            r->Utilization = static_cast<uint8_t>(std::lround(raw / 255.0 * 100));
        }
      }
    }
  }
  return {std::move(records), Error()};
}

ConnectedNetwork parseConnectedNetwork(std::string_view text) {
  const Patterns& p = P();
  re2::StringPiece input(text.data(), text.size());
  std::string bssid, ssid;
  if (RE2::PartialMatch(input, p.connectedBssid, &bssid))
    bssid = discovery::utils::SanitizeMac(bssid);
  if (RE2::PartialMatch(input, p.connectedSsid, &ssid)) {
    if (!ValidUtf8(ssid)) ssid = *interfaces::parsers::decodeWindows1252ToUTF8(ssid);
    ssid = std::string(TrimSpace(ssid));
  }
  return {bssid, ssid};
}

CommandFn DefaultCommand() {
  return [](const std::vector<std::string>& words) {
    return util::StartCommand(std::chrono::seconds(10), words);
  };
}

ConnectedNetwork ConnectedNetworkOf(const util::CommandResult& interfaces) {
  if (interfaces.error) {
    logger::Errorf("Error while running command 'netsh wlan show interfaces' '%v' \n",
                   interfaces.error);
    return {};
  }
  return parseConnectedNetwork(interfaces.out);
}

ConnectedNetwork GetConnectedNetworkInfo(const CommandFn& run) {
  return ConnectedNetworkOf(run(kInterfacesCommand));
}

NetshListings RunNetshListings(const CommandFn& run) {
  NetshListings listings;
  WaitGroup tasks;
  tasks.Go([&] { listings.interfaces = run(kInterfacesCommand); });
  listings.networks = run(kNetworksCommand);
  tasks.Wait();
  return listings;
}

}  // namespace tv::windowsscan
