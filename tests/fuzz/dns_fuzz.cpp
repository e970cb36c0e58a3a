// A DNS answer as the connectivity probes read it: one datagram from the resolver's address.
#include <cstddef>
#include <cstdint>
#include <span>

#include "daemon/pingStore/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tv::pingstore::dns::ParseResponse(std::span<const uint8_t>(data, size));
  return 0;
}
