// Reading the scan rows the pages post. The body goes straight into the rows, never through a
// document tree: a tree of one node per element byte would cost about 90 bytes of memory for
// every 2 bytes of body.
#pragma once

#include <cstddef>
#include <string_view>

#include "daemon/wifi-scan/scan_records.h"
#include "kit/error.h"

namespace tv::wifiscan {

// A scan of the Native Wifi API lists a few hundred access points at the most.
inline constexpr size_t kMaxScanRows = 4096;

// Reads one JSON value from the start of `body` (what follows it is not read) into `out`, with
// the JSON binding's rules: unknown keys ignored, keys matched exactly or else without regard to
// letter case, null leaving a value as it is, a wrong type or a number out of its field's range
// an error (the first one met), "EOF" for an empty body. `information_frame` is an array of
// byte values or Base64 text. More than kMaxScanRows rows is an error.
Error DecodeExtraNetworkInfo(std::string_view body, ExtraNetworkInfo& out);

}  // namespace tv::wifiscan
