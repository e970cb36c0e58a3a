/*
 * Turns the Get-NetAdapter table into interface records keyed by MAC, taking the columns by
 * position and the speed class from an exact match of number and unit.
 */
#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/interfaces/parsers/text.h"
#include "kit/strings.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::interfaces::parsers {
namespace {

// The link speed as Get-NetAdapter writes it, compared exactly ("1.0 Gbps" is no class).
std::string SpeedClass(std::string_view number, std::string_view unit) {
  static const struct {
    const char *number, *unit, *cls;
  } classes[] = {{"10", "Mbps", "E"},       {"100", "Mbps", "FE"}, {"1", "Gbps", "GbE"},
                 {"2.5", "Gbps", "2.5GbE"}, {"5", "Gbps", "5GbE"}, {"10", "Gbps", "10GbE"},
                 {"25", "Gbps", "25GbE"}};
  for (const auto& c : classes)
    if (number == c.number && unit == c.unit) return c.cls;
  return "";
}

}  // namespace

std::map<std::string, Interface> ParseGetNetAdapterConfiguration(std::string_view output) {
  std::map<std::string, Interface> table;
  std::vector<std::string_view> lines = Split(Trim(output), "\r\n");
  if (lines.size() < 3) return table;
  for (size_t n = 2; n < lines.size(); ++n) {
    // Splits at single blanks, so a speed takes two fields and a full line has at least five. Not
    // Present splits as well, leaving Not as the state.
    std::vector<std::string_view> f = text::SplitRuns(Trim(lines[n]), 1);
    if (f.size() < 5 || f[1] != "Up") continue;
    Interface i;
    i.Id = std::string(f[0]);
    i.EthSpeed = SpeedClass(f[3], f[4]);
    i.Mac = discovery::utils::SanitizeMac(f[2]);
    // A MAC seen again replaces the earlier line's entry.
    table[i.Mac] = std::move(i);
  }
  return table;
}

}  // namespace tv::interfaces::parsers
