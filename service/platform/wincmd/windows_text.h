// The text that English Windows prints for the commands the stand-ins answer, made from plain
// rows: PowerShell tables, route print, arp -a, Get-Process, sc query and the two netsh wlan
// listings. Line ends are CRLF, as Windows writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wifi/wifi_world.h"
#include "platform/wincmd/live.h"
#include "platform/wincmd/stand_in.h"

namespace tv::platform::wincmd {

// PowerShell's Format-Table: a blank line, the headers, their underlines, the rows, two blank
// lines. Nothing at all for no rows.
struct Column {
  std::string header;
  bool right = false;  // numbers are right-aligned
};
std::string FormatTable(const std::vector<Column>& columns,
                        const std::vector<std::vector<std::string>>& rows);

// A number as Windows shows a rate: at most one decimal, none when it is whole ("866.7", "54").
std::string RateText(double value);
// Get-NetAdapter's LinkSpeed: "1 Gbps", "2.5 Gbps", "866.7 Mbps", "0 bps".
std::string LinkSpeedText(double bits_per_second);
// "00-11-22-AA-BB-CC" from any MAC text with colons.
std::string MacHyphensUpper(const std::string& mac);
// Windows' automatic interface metric for a link speed (the loopback's 75 is the caller's).
int AutomaticMetric(double bits_per_second);

struct RouteInterface {
  int index = 0;
  std::string mac;  // empty for the loopback
  std::string description;
};
struct RouteLine {
  std::string destination, netmask, gateway, interface_address;
  int metric = 0;
};
std::string FormatRoutePrint(const std::vector<RouteInterface>& interfaces,
                             const std::vector<RouteLine>& active);

struct ArpLine {
  std::string address;
  std::string mac;  // any case, colons or hyphens
  bool dynamic = true;
};
struct ArpInterface {
  std::string address;
  int index = 0;
  std::vector<ArpLine> lines;
};
// "No ARP Entries Found." (exit code 1) when there is no interface.
Output FormatArp(const std::vector<ArpInterface>& interfaces);

// Get-Process's table; the error text of PowerShell (exit code 1) when there is none.
Output FormatProcesses(const std::string& name, const std::string& command,
                       const std::vector<Process>& processes);

// sc query of one service; `state` is the service manager's number (1..7), 0 when the service
// does not exist (error 1060).
Output FormatScQuery(const std::string& service, int state);

// netsh wlan show interfaces, and netsh wlan show networks mode=Bssid, for a world (null: no
// wireless interface on the system).
Output FormatNetshInterfaces(const tv::lab::wifi::World* world);
Output FormatNetshNetworks(const tv::lab::wifi::World* world);

}  // namespace tv::platform::wincmd
