// The parsers of the Windows commands' output (PowerShell's adapter and interface listings,
// netsh's WLAN interface listing, the Windows-1252 decoding of command output, "arp -a"). The
// first byte picks the parser; the stand-ins print what the namespace they run in holds, so the
// texts carry names and addresses that other processes choose.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/interfaces/parsers/parsers.h"
#include "tivoran-discovery/discovery/arp/arp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace parsers = tv::interfaces::parsers;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
      (void)parsers::ParseGetNetAdapterConfiguration(text);
      break;
    case 1:
      (void)parsers::ParseGetNetipInterfaceOrdered(text);
      break;
    case 2:
      (void)parsers::ParseNetshWlanOutput(text);
      break;
    case 3:
      (void)parsers::decodeWindows1252ToUTF8(text);
      break;
    default:
      (void)tv::discovery::arp::ParseArpTable(text);
      break;
  }
  return 0;
}
