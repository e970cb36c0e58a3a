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

// An IPv4 address in dotted decimal (no leading zeros) or an IPv6 address, with an optional
// zone of letters, digits, ".", "_" and "-".
Result<Addr> ParseAddr(std::string_view text);

}  // namespace tv::wayspan
