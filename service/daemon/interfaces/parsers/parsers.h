// Readers of the four sources the interface inventory merges: the system's own interface list,
// and the English output of Get-NetAdapter, netsh wlan show interfaces and Get-NetIPInterface.
// Each gives records keyed so the inventory can join them by MAC address or interface index.
// Lines that do not fit the expected layout are skipped; nothing here fails on odd input.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/util/interface_data.h"
#include "kit/error.h"

namespace tv::interfaces::parsers {

using util::Interface;

// One interface of the system with its addresses, as the system lists them.
struct SystemAddress {
  std::string address;  // text form (dotted IPv4, IPv6)
  std::string mask;     // text form; empty: the address has no mask and does not count
  bool ipv4 = false;
};
struct SystemInterface {
  std::string name;
  bool up = false;
  bool broadcast = false;
  std::string hardware;  // lower-case hexadecimal pairs joined by ":", empty when none
  std::vector<SystemAddress> addresses;
};

// The system's interfaces in its own order (getifaddrs).
Result<std::vector<SystemInterface>> ReadSystemInterfaces();

// Interfaces that are up, support broadcast and have an IPv4 address, in the system's order,
// with Id (the system's name), Name ("Ethernet <n>", n counting only those kept), addresses,
// Mac, Net and Netmask. With several IPv4 addresses the last mask wins and Net belongs to the
// first address.
std::vector<Interface> BuildNetInterfaces(const std::vector<SystemInterface>& system);
// ReadSystemInterfaces then BuildNetInterfaces.
Result<std::vector<Interface>> GetNetInterfaces();

// Adapter table by canonical MAC: Id (the interface index) and EthSpeed of the lines whose
// state is "Up".
std::map<std::string, Interface> ParseGetNetAdapterConfiguration(std::string_view output);

// Interface index texts in ascending order of metric (equal metrics keep the table's order).
std::vector<std::string> ParseGetNetipInterfaceOrdered(std::string_view output);

// Wi-Fi table by canonical MAC: the connected interfaces (those with a "Profile").
std::map<std::string, Interface> ParseNetshWlanOutput(std::string_view output);

// "Key : value" lines: the key is the text before the first separator less its last character,
// trimmed; the value is the rest, trimmed. A line without a key continues the key before it.
std::map<std::string, std::vector<std::string>> parseValuesToMap(
    const std::vector<std::string>& lines, char separator,
    std::string (*key_transform)(std::string) = nullptr);

// Windows-1252 bytes as UTF-8, NUL characters removed.
Result<std::string> decodeWindows1252ToUTF8(std::string_view text);

}  // namespace tv::interfaces::parsers
