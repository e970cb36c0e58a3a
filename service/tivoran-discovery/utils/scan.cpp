#include "tivoran-discovery/utils/scan.h"

#include <array>
#include <cstdint>
#include <string>

#include "kit/waitgroup.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::utils {

namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using discovery::logger::Logger;

constexpr size_t kAddressQueue = 1024;

// Feeds the host addresses of the network into `queue` until the last one or until `ctx` ends
// (the pool ends it when every worker has stopped, so a full queue never holds it forever).
void GenerateAddresses(const Context& ctx, std::string_view network, int prefix_len,
                       const Chan<IpAddress>& queue) {
  boost::system::error_code ec;
  IpAddress ip = boost::asio::ip::make_address(std::string(network), ec);
  if (!ec && ip.is_v4() && prefix_len >= 0 && prefix_len <= 32) {
    uint64_t mask = prefix_len == 0 ? 0 : (0xFFFFFFFFull << (32 - prefix_len)) & 0xFFFFFFFFull;
    uint64_t base = ip.to_v4().to_uint() & mask;
    uint64_t last = base | (~mask & 0xFFFFFFFFull);
    uint64_t first = base;
    if (prefix_len < 31) {  // leave out the network and broadcast addresses
      first = base + 1;
      last = last - 1;
    }
    for (uint64_t a = first; a <= last; ++a)
      if (queue.Send(ctx, IpAddress(address_v4(static_cast<uint32_t>(a))))) return;
    return;
  }
  if (!ec && ip.is_v6() && prefix_len >= 0 && prefix_len <= 128) {
    address_v6::bytes_type bytes = ip.to_v6().to_bytes();
    // Clear the host bits, then count up through the network's addresses.
    for (int bit = prefix_len; bit < 128; ++bit)
      bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    for (;;) {
      if (queue.Send(ctx, IpAddress(address_v6(bytes)))) return;
      // Increment the host part; stop once it wraps (the network's last address was sent).
      bool carry = true;
      for (int bit = 127; bit >= prefix_len && carry; --bit) {
        unsigned char m = static_cast<unsigned char>(0x80u >> (bit % 8));
        carry = (bytes[bit / 8] & m) != 0;
        bytes[bit / 8] ^= m;
      }
      if (carry) return;
    }
  }
  Logger().Error("Discover: Invalid IP/mask");
}

}  // namespace

void ParallelNetworkScan(const Context& ctx, std::string_view network, int prefix_len, int workers,
                         const Chan<DiscoveredDevice>& results, const AddressScanner& scanner) {
  if (workers <= 0) {
    // A worker count from a setting that is unset or 0 would scan nothing; say so.
    Logger().Errorf("Discover: refusing a scan with %d workers", workers);
    return;
  }
  Chan<IpAddress> queue(kAddressQueue);
  auto [gen_ctx, stop_generator] = WithCancel(ctx);

  WaitGroup generator;
  generator.Go([&, gen_ctx = gen_ctx] {
    GenerateAddresses(gen_ctx, network, prefix_len, queue);
    queue.Close();
  });

  WaitGroup pool;
  for (int i = 0; i < workers; ++i) {
    pool.Go([&] {
      while (std::optional<IpAddress> ip = queue.Recv(ctx)) {
        if (ctx.Err()) break;
        // A device probed while the scan was being stopped is still found: the send does not
        // race the context's end (a select between the two would pick either and drop about
        // half of them). It cannot wait for ever: the reader drains `results` until it closes.
        if (std::optional<DiscoveredDevice> device = scanner(*ip)) results.Send(std::move(*device));
      }
      if (ctx.Err()) Logger().Debug("Discover: stopping scanner");
    });
  }
  pool.Wait();
  stop_generator();
  generator.Wait();
}

}  // namespace tv::discovery::utils
