/*
 * Reads the Get-NetIPInterface table into index and metric pairs, sorts them by metric and returns
 * only the indexes.
 */
#include <algorithm>
#include <charconv>

#include "daemon/interfaces/parsers/parsers.h"
#include "daemon/interfaces/parsers/text.h"
#include "kit/strings.h"

namespace tv::interfaces::parsers {
namespace {

struct InterfaceWithPriority {
  std::string Name;
  int64_t Priority = 0;
};

// A whole decimal number with an optional sign, as Go's Atoi reads it.
bool Atoi(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<std::string> ParseGetNetipInterfaceOrdered(std::string_view output) {
  std::vector<InterfaceWithPriority> entries;
  std::vector<std::string_view> lines = Split(Trim(output), "\r\n");
  for (size_t n = 2; n < lines.size(); ++n) {
    // Columns need at least two blanks between them; a single blank stays inside a field.
    std::vector<std::string_view> f = text::SplitRuns(Trim(lines[n]), 2);
    int64_t metric = 0;
    // The split gives at least one field, so front and back exist even for a blank line. A line
    // with one field uses it as both index and metric.
    if (!Atoi(f.back(), metric)) continue;
    entries.push_back({std::string(f.front()), metric});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.Priority < b.Priority; });
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(std::move(e.Name));
  return out;
}

}  // namespace tv::interfaces::parsers
