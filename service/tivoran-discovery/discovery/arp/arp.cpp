#include "tivoran-discovery/discovery/arp/arp.h"

#include <cctype>
#include <vector>

#include "io/command.h"
#include "kit/strings.h"
#include "tivoran-discovery/logger/logger.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::arp {
namespace {

// "arp" has no limit of its own; one that hangs must not hold a discovery worker for ever.
constexpr auto kArpLimit = std::chrono::seconds(10);

// The fields of a line between runs of white space; a line that starts with blanks has an
// empty first field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (;;) {
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    out.push_back(line.substr(start, i - start));
    if (i == line.size()) return out;
    while (i < line.size() && blank(line[i])) ++i;
  }
}

bool IsPhysicalAddress(std::string_view s) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool ok = i % 3 == 2 ? (s[i] == '-' || s[i] == ':')
                         : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> ParseArpTable(std::string_view output) {
  std::map<std::string, std::string> table;
  std::vector<std::string_view> lines = Split(output, '\n');
  for (size_t n = 3; n < lines.size(); ++n) {
    std::vector<std::string_view> f = Fields(lines[n]);
    if (f.size() < 3 || !IsPhysicalAddress(f[2])) continue;
    table[std::string(f[1])] = utils::SanitizeMac(f[2]);
  }
  return table;
}

std::string ResolveArp(std::string_view ip) {
  util::CommandResult r = util::StartCommand(kArpLimit, {"arp", "-a"});
  if (r.error) logger::Logger().Error(r.error.Message());
  auto table = ParseArpTable(r.out);
  auto it = table.find(std::string(ip));
  return it == table.end() ? "" : it->second;
}

}  // namespace tv::discovery::arp
