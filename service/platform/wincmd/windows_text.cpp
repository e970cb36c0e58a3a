/*
 * Lays out rows and numbers as the console text of Windows commands, keeping no state between
 * calls. Some functions return bare text; those for ARP, processes and services return an Output
 * with the printed text, the error text and the exit code, so a failed lookup is an ordinary
 * return value. LinkSpeedText picks a unit and leaves the digits to RateText, while FormatTable
 * and FormatArp share Pad for their columns. Rows print in the order given, since nothing here
 * sorts.
 */
#include "platform/wincmd/windows_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace tv::platform::wincmd {
namespace {

// With right set the spaces go in front, which right-aligns the text. Text at or over the width
// comes back whole, so a long cell shifts what follows instead of losing characters.
std::string Pad(const std::string& s, size_t width, bool right) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char* kRule = "===========================================================================";

}  // namespace

std::string FormatTable(const std::vector<Column>& columns,
                        const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return "";
  std::vector<size_t> width;
  for (size_t c = 0; c < columns.size(); ++c) {
    size_t w = columns[c].header.size();
    // A column is as wide as its longest header or cell: Status (6) over Disconnected (12) gives
    // 12. A row shorter than the column list counts as 0 here and prints a blank cell.
    for (const auto& row : rows) w = std::max(w, c < row.size() ? row[c].size() : 0);
    width.push_back(w);
  }
  // The callable gives the text of column c, so headers, underlines and rows share one layout.
  // Trimming drops the padding of a left-aligned last column.
  auto line = [&](auto cell) {
    std::string out;
    for (size_t c = 0; c < columns.size(); ++c)
      out += (c ? " " : "") + Pad(cell(c), width[c], columns[c].right);
    return TrimRight(out) + "\r\n";
  };
  std::string out = "\r\n";
  out += line([&](size_t c) { return columns[c].header; });
  out += line([&](size_t c) { return std::string(columns[c].header.size(), '-'); });
  for (const auto& row : rows) out += line([&](size_t c) { return c < row.size() ? row[c] : ""; });
  return out + "\r\n\r\n";
}

// Rounds to tenths before printing, then cuts a trailing .0: 144.44 becomes 1444.4, 1444, then
// 144.4, while 54 prints as 54.0 and ends as 54.
std::string RateText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", std::round(value * 10) / 10);
  std::string s = buf;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string LinkSpeedText(double bps) {
  // The unit is chosen from the unrounded speed, largest first: 1201e6 passes the first test, and
  // 1.201 prints as 1.2 Gbps.
  if (bps >= 1e9) return RateText(bps / 1e9) + " Gbps";
  if (bps >= 1e6) return RateText(bps / 1e6) + " Mbps";
  if (bps >= 1e3) return RateText(bps / 1e3) + " Kbps";
  return RateText(std::max(bps, 0.0)) + " bps";
}

std::string MacHyphensUpper(const std::string& mac) {
  std::string out;
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char c : mac)
    out += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int AutomaticMetric(double bps) {
  // Windows' table of automatic metrics by the link's transmit speed.
  struct Step {
    double at_least;
    int metric;
  };
  // Must stay sorted from fastest to slowest, because the first step reached wins: 866.7e6 is
  // below 1e9 but at least 500e6, so it gets 40. Speeds under 500e3 reach no step and get 70.
  static const Step steps[] = {{200e9, 5}, {80e9, 10}, {40e9, 15},  {20e9, 20},  {10e9, 25},
                               {5e9, 30},  {1e9, 35},  {500e6, 40}, {200e6, 45}, {80e6, 50},
                               {20e6, 55}, {4e6, 60},  {500e3, 65}};
  for (const Step& s : steps)
    if (bps >= s.at_least) return s.metric;
  return 70;
}

std::string FormatRoutePrint(const std::vector<RouteInterface>& interfaces,
                             const std::vector<RouteLine>& active) {
  std::string out = std::string(kRule) + "\r\nInterface List\r\n";
  for (const auto& i : interfaces) {
    // Room for the widest int, 11 characters with its sign, then three dots and the terminator.
    char head[16];
    std::snprintf(head, sizeof head, "%3d...", i.index);
    std::string mac;
    if (i.mac.empty()) {
      // As long as a 17-character MAC plus the 7 characters added in the other branch, so
      // descriptions start in the same column.
      mac = std::string(24, '.');
    } else {
      for (char c : i.mac) mac += c == ':' ? ' ' : static_cast<char>(std::tolower(c));
      mac += " ......";
    }
    out += head + mac + i.description + "\r\n";
  }
  out += std::string(kRule) + "\r\n\r\nIPv4 Route Table\r\n" + kRule + "\r\nActive Routes:\r\n";
  if (active.empty()) {
    out += "  None\r\n";
  } else {
    out += "Network Destination        Netmask          Gateway       Interface  Metric\r\n";
    for (const auto& r : active) {
      char line[160];
      std::snprintf(line, sizeof line, "%17s%17s%17s%16s%7d\r\n", r.destination.c_str(),
                    r.netmask.c_str(), r.gateway.c_str(), r.interface_address.c_str(), r.metric);
      out += line;
    }
    out += std::string(kRule) + "\r\n";
  }
  out += "Persistent Routes:\r\n  None\r\n\r\nIPv6 Route Table\r\n" + std::string(kRule) +
         "\r\nActive Routes:\r\n  None\r\nPersistent Routes:\r\n  None\r\n";
  return out;
}

Output FormatArp(const std::vector<ArpInterface>& interfaces) {
  if (interfaces.empty()) return {"No ARP Entries Found.\r\n", "", 1};
  std::string out;
  for (const auto& i : interfaces) {
    char head[96];
    std::snprintf(head, sizeof head, "\r\nInterface: %s --- 0x%x\r\n", i.address.c_str(), i.index);
    out += head;
    out += "  Internet Address      Physical Address      Type\r\n";
    for (const auto& l : i.lines) {
      std::string mac;
      for (char c : l.mac)
        mac += c == ':' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The type keeps its padding to 10 characters, so unlike FormatTable's rows these lines end
      // in blanks.
      out += "  " + Pad(l.address, 22, false) + Pad(mac, 22, false) +
             Pad(l.dynamic ? "dynamic" : "static", 10, false) + "\r\n";
    }
  }
  return {out, "", 0};
}

Output FormatProcesses(const std::string& name, const std::string& command,
                       const std::vector<Process>& processes) {
  if (processes.empty()) {
    std::string marks(command.size(), '~');
    return {"",
            "Get-Process : Cannot find a process with the name \"" + name +
                "\". Verify the process name and call the cmdlet again.\r\nAt line:1 char:1\r\n+ " +
                command + "\r\n+ " + marks + "\r\n    + CategoryInfo          : ObjectNotFound: (" +
                name +
                ":String) [Get-Process], ProcessCommandException\r\n    + FullyQualifiedErrorId : "
                "NoProcessFoundForGivenName,Microsoft.PowerShell.Commands.GetProcessCommand\r\n "
                "\r\n",
            1};
  }
  std::string out =
      "\r\nHandles  NPM(K)    PM(K)      WS(K)     CPU(s)     Id  SI ProcessName\r\n"
      "-------  ------    -----      -----     ------     --  -- -----------\r\n";
  for (const auto& p : processes) {
    char line[256];
    // NPM(K) and SI are printed as the constants 0 and 1. The casts make the arguments match %lld
    // whatever integer type the fields have.
    std::snprintf(line, sizeof line, "%7lld %7d %8lld %10lld %10.2f %6d %3d %s\r\n",
                  static_cast<long long>(p.handles), 0, static_cast<long long>(p.private_kib),
                  static_cast<long long>(p.working_set_kib), p.cpu_seconds, p.pid, 1,
                  p.name.c_str());
    out += line;
  }
  return {out + "\r\n\r\n", "", 0};
}

Output FormatScQuery(const std::string& service, int state) {
  // The exit code keeps only the low byte of the error number: 1060 - 4 * 256 = 36.
  if (state == 0)
    return {
        "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service "
        "does not exist as an installed service.\r\n\r\n",
        "", 1060 & 0xFF};
  // Indexed by the state itself; slot 0 is a filler, since state 0 has returned above. The range
  // check below keeps the index within the eight names.
  static const char* names[] = {"",        "STOPPED",          "START_PENDING", "STOP_PENDING",
                                "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  const char* word = state >= 1 && state <= 7 ? names[state] : "STOPPED";
  const char* controls = state == 4 ? "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
                                    : "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)";
  std::string out = "\r\nSERVICE_NAME: " + service + " \r\n";
  out += "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n";
  out += "        STATE              : " + std::to_string(state) + "  " + word + " \r\n";
  out += "                                " + std::string(controls) + "\r\n";
  out += "        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
  out += "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n";
  out += "        CHECKPOINT         : 0x0\r\n";
  out += "        WAIT_HINT          : 0x0\r\n";
  return {out, "", 0};
}

}  // namespace tv::platform::wincmd
