// What Windows prints for the programs the desktop shell's pages run through their named shell
// commands: ping's one-echo report, findstr's line filter, Select-String's matches, the WLAN
// driver report. Pure text, checked byte for byte in the tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/wincmd/stand_in.h"

namespace tv::platform::wincmd {

// One echo of "ping -n 1 TARGET". `shown` is the target as typed; `address` the address it
// resolved to (the same text for an address). No reply: a time-out; `unreachable`: the send
// failed (no route), which Windows reports as a general failure.
struct PingResult {
  std::string shown;
  std::string address;
  bool ipv6 = false;
  std::optional<std::chrono::nanoseconds> rtt;
  bool unreachable = false;
};
Output FormatPing(const PingResult& result);
// A name that does not resolve.
Output FormatPingUnknownHost(const std::string& target);

// findstr's filter: the lines of `text` that contain any of `strings` (case-sensitive), each
// ended by CRLF. Without /C:, findstr splits its argument at blanks into several strings.
std::string Findstr(const std::string& text, const std::vector<std::string>& strings);

// Select-String over piped lines with several patterns, as PowerShell's console shows the
// matches: a blank line, each matching line, two blank lines; nothing without a match.
std::string SelectString(const std::string& text, const std::vector<std::string>& patterns);

// "netsh wlan show drivers" for a world's adapter; the bands follow what it can receive.
Output FormatNetshDrivers(const std::string& interface_name, const std::string& description,
                          bool band6);

}  // namespace tv::platform::wincmd
