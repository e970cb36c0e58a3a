/*
 * Reads a tunnel configuration in one pass and splits it: interface and allowed addresses are
 * checked and collected in lists, DNS entries are collected unchecked, and the lines meant for wg
 * are rebuilt as wg_text. The current section decides which keys are accepted. The first bad line
 * ends the parse with an error, so a caller gets a full result or none; a missing [Interface] is
 * found only at the end.
 */
#include "platform/wireguard/tunnel_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "kit/format.h"
#include "kit/strings.h"

namespace tv::platform::wireguard {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "addr" or "addr/len" with a valid address and length; the result always has the length.
bool Prefix(std::string_view text, std::string* out) {
  // Without a slash find gives npos, and substr then takes the whole text.
  std::string addr(text.substr(0, text.find('/')));
  bool v6 = addr.find(':') != std::string::npos;
  unsigned char buf[16];
  if (inet_pton(v6 ? AF_INET6 : AF_INET, addr.c_str(), buf) != 1) return false;
  int max = v6 ? 128 : 32;
  int len = max;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    len = std::stoi(std::string(digits));
    if (len > max) return false;
  }
  *out = addr + "/" + std::to_string(len);
  return true;
}

// The keys of each section that the stand-in knows; the first of each pair stays out of the
// text handed to wg.
const std::set<std::string> kInterfaceKeys = {"address",    "dns",        "mtu",
                                              "listenport", "privatekey", "fwmark"};
const std::set<std::string> kPeerKeys = {"publickey", "presharedkey", "allowedips", "endpoint",
                                         "persistentkeepalive"};
const std::set<std::string> kOnlyOurs = {"address", "dns", "mtu"};

}  // namespace

bool IsIpv6(std::string_view text) {
  return text.find(':') != std::string_view::npos;
}

Result<TunnelConfig> ParseTunnelConfig(std::string_view text) {
  TunnelConfig c;
  std::string section;
  bool has_interface = false;
  int line_no = 0;
  for (std::string_view raw : Split(text, '\n')) {
    ++line_no;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The brackets stay in the name, so the comparisons below include them.
      section = Lower(line);
      if (section != "[interface]" && section != "[peer]")
        return Errorf("configuration line %d: unknown section", line_no);
      if (section == "[interface]") {
        if (has_interface) return Errorf("configuration line %d: a second [Interface]", line_no);
        has_interface = true;
      }
      c.wg_text += std::string(line) + "\n";
      continue;
    }
    // Splitting at the first = leaves later ones in the value, such as the padding of a base64
    // key.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty())
      return Errorf("configuration line %d: not a setting of a section", line_no);
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    // The sets are separate, so Address under [Peer] is an unknown key.
    const auto& known = section == "[interface]" ? kInterfaceKeys : kPeerKeys;
    if (!known.count(key)) return Errorf("configuration line %d: unknown key", line_no);
    if (key == "address" || key == "allowedips") {
      for (std::string_view part : Split(value, ',')) {
        std::string prefix;
        // A blank part between commas fails here, while a blank DNS part is skipped.
        if (!Prefix(Trim(part), &prefix))
          return Errorf("configuration line %d: invalid address", line_no);
        (key == "address" ? c.addresses : c.allowed_ips).push_back(prefix);
      }
    } else if (key == "dns") {
      for (std::string_view part : Split(value, ','))
        if (!Trim(part).empty()) c.dns.emplace_back(Trim(part));
    }
    // Allowed addresses go to both outputs, the list and the text for wg. The key keeps its
    // spelling from the file there; only the lookups use lower case.
    if (!kOnlyOurs.count(key))
      c.wg_text += std::string(Trim(line.substr(0, eq))) + " = " + std::string(value) + "\n";
  }
  if (!has_interface) return NewError("configuration: no [Interface] section");
  return c;
}

}  // namespace tv::platform::wireguard
