// The programs the desktop shell's pages run through their named shell commands (window "main"
// only): hostname, ping, and PowerShell's lines for the hardware id, the driver report filtered
// for 6 GHz, the radio state, the Downloads folder, the settings pages and the update installer.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "icmp/socket.h"
#include "platform/wincmd/shell_text.h"
#include "platform/wincmd/windows_text.h"

namespace tv::platform::wincmd {
namespace {

Output Hostname(const Call&, Context&) {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {"", "hostname: no host name\r\n", 1};
  return {std::string(host) + "\r\n", "", 0};
}

// Windows waits 4 s for the one echo of "ping -n 1"; the payload is its 32 letters.
constexpr auto kPingWait = std::chrono::milliseconds(4000);
constexpr char kPingPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";

// One real echo request in the namespace the program runs in.
Output Ping(const Call& call, Context&) {
  const std::string target = call.captures.at(0);
  boost::system::error_code ec;
  icmp::Address address = boost::asio::ip::make_address(target, ec);
  const bool literal = !ec;
  if (!literal) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(target.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
      return FormatPingUnknownHost(target);
    char text[INET6_ADDRSTRLEN] = {};
    getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    address = boost::asio::ip::make_address(text, ec);
    if (ec) return FormatPingUnknownHost(target);
  }
  PingResult result;
  result.address = icmp::Normalized(address).to_string();
  result.shown = literal ? result.address : target;
  result.ipv6 = icmp::FamilyOf(address) == icmp::Family::kV6;
  icmp::EchoOptions options;
  options.payload = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kPingPayload), 32);
  options.timeout = kPingWait;
  options.fromTarget = true;
  auto reply = icmp::Echo(address, static_cast<uint16_t>(getpid()), 1, options);
  if (reply.ok()) {
    result.rtt = reply.value().rtt;
  } else if (!reply.error().Is(icmp::ErrTimeout())) {
    if (reply.error().Message().find("Operation not permitted") != std::string::npos)
      return {"", "ping: " + reply.error().Message() + "\r\n", 1};
    result.unreachable = true;
  }
  return FormatPing(result);
}

Output HardwareUuid(const Call&, Context& context) {
  std::string uuid = context.live().ProductUuid();
  if (uuid.empty()) return {"\r\n\r\n", "", 0};
  return {"\r\n\r\nUUID : " + uuid + "\r\n\r\n\r\n\r\n", "", 0};
}

// The adapter's driver report; a 6 GHz band when the adapter hears a 6 GHz network.
Output NetshDrivers(const Call&, Context& context) {
  std::string error;
  const auto* world = context.wifi(&error);
  if (!error.empty()) return {"", "wincmd: " + error + "\r\n", 1};
  if (world == nullptr || !world->interface)
    return {"There is no wireless interface on the system.\r\n", "", 1};
  bool band6 = false;
  for (const auto& ap : world->access_points) band6 = band6 || ap.band_mhz == 6000;
  return FormatNetshDrivers(world->interface->name, world->interface->description, band6);
}

// PowerShell hands findstr its argument as one word with the blank inside, and findstr reads
// that as two search strings: "6" or "GHz".
Output DriversFindstrWords(const Call&, Context& context) {
  Output drivers = context.Dispatch("netsh", {"wlan", "show", "drivers"});
  std::string lines = Findstr(drivers.out, {"6", "GHz"});
  const int code = lines.empty() ? 1 : 0;  // findstr's "nothing found"
  return {std::move(lines), drivers.err, code};
}

// With /C: the argument is one literal string.
Output DriversFindstrLiteral(const Call&, Context& context) {
  Output drivers = context.Dispatch("netsh", {"wlan", "show", "drivers"});
  std::string lines = Findstr(drivers.out, {"6 GHz"});
  const int code = lines.empty() ? 1 : 0;
  return {std::move(lines), drivers.err, code};
}

Output RadioState(const Call&, Context& context) {
  Output interfaces = context.Dispatch("netsh", {"wlan", "show", "interfaces"});
  return {SelectString(interfaces.out, {"Software", "State"}), interfaces.err, 0};
}

// Explorer and the settings app open on Windows; nothing is printed.
Output Opens(const Call&, Context&) {
  return {"", "", 0};
}

// A program named by its path starts (the installer runs on its own); a path that names no
// file is no command PowerShell knows.
Output InstallerByPath(const Call& call, Context&) {
  const std::string& path = call.captures.at(0);
  struct stat st {};
  const bool exe = path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
  if (!exe || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return PowerShellNotRecognized(call.line);
  return {"", "", 0};
}

const bool registered =
    Register({"hostname", "", Hostname}) && Register({"ping", "-n 1 {}", Ping}) &&
    Register({"netsh", "wlan show drivers", NetshDrivers}) &&
    Register({"powershell", "Get-CimInstance Win32_ComputerSystemProduct | select UUID | fl",
              HardwareUuid}) &&
    Register({"powershell", "netsh wlan show drivers | findstr '6 GHz'", DriversFindstrWords}) &&
    Register(
        {"powershell", "netsh wlan show drivers | findstr /C:'6 GHz'", DriversFindstrLiteral}) &&
    Register({"powershell",
              "netsh wlan show interfaces | Select-String -Pattern 'Software' , 'State'",
              RadioState}) &&
    Register({"powershell", "Invoke-Item $env:USERPROFILE/Downloads", Opens}) &&
    Register({"powershell", "start ms-settings:network", Opens}) &&
    Register({"powershell", "start ms-settings:privacy-location", Opens}) &&
    Register({"powershell", "{}", InstallerByPath});

}  // namespace
}  // namespace tv::platform::wincmd
