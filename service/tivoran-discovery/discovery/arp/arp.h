// The MAC addresses the system's ARP table holds, read from "arp -a" (Windows' listing: per
// interface a blank line, the interface line and the column headings, then one line per
// neighbour: address, physical address, type).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tv::discovery::arp {

// Address text -> canonical MAC (SanitizeMac) of every neighbour line of the listing. The first
// three lines are skipped; a later line replaces an earlier one of the same address. Only lines
// whose second field is a physical address (six hexadecimal pairs) count, so an interface line
// or column headings never map an address.
std::map<std::string, std::string> ParseArpTable(std::string_view output);

// The canonical MAC of `ip` in the table as "arp -a" lists it now; empty when it has none.
// The table is read anew on every call.
std::string ResolveArp(std::string_view ip);

}  // namespace tv::discovery::arp
