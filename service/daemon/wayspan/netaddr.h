// IP addresses as the VPN checks the console's values: strict parsing and the canonical text
// form (IPv6 in lower case, the longest run of two or more zero groups compressed).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/error.h"

namespace tv::wayspan {

struct Addr {
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first 4
  bool is4 = false;
  std::string zone;  // IPv6 only; an interface name

  int BitLen() const { return is4 ? 32 : 128; }
  // The canonical text, with "%zone" when there is one.
  std::string String() const;
};

// An address with a prefix length: a network, or one address with the family's full length.
struct Prefix {
  Addr addr;
  int bits = 0;
  // Whether the two networks share any address.
  bool Overlaps(const Prefix& other) const;
};

// Link-local, multicast or unspecified (IPv4, IPv6, and IPv4 inside IPv6). Loopback is the
// network of an interface of the machine's own, and is told by that.
bool IsSpecialAddr(const Addr& a);

// "address/length", or a bare address as a network of its own.
Result<Prefix> ParsePrefix(std::string_view text);

// An IPv4 address in dotted decimal (no leading zeros) or an IPv6 address, with an optional
// zone of letters, digits, ".", "_" and "-".
Result<Addr> ParseAddr(std::string_view text);

}  // namespace tv::wayspan
