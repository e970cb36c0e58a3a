// Throughput of the kit's hot paths: JSON of an interface list, channel hand-offs.
#include <benchmark/benchmark.h>

#include <thread>

#include "chan.h"
#include "json.h"

namespace {

using tv::json::Field;

struct Wireless {
  std::string ssid, bssid, band, standard;
  int64_t channel = 0, rssi = 0, linkSpeed = 0;
  static constexpr auto JsonFields() {
    return std::make_tuple(Field("ssid", &Wireless::ssid), Field("bssid", &Wireless::bssid),
                           Field("band", &Wireless::band), Field("standard", &Wireless::standard),
                           Field("channel", &Wireless::channel), Field("rssi", &Wireless::rssi),
                           Field("linkSpeed", &Wireless::linkSpeed));
  }
};

// Shaped like the service's interface record: identity, addresses, rates, wireless details.
struct Iface {
  std::string id, name, description, mac, gateway;
  std::vector<std::string> ipv4, ipv6;
  int64_t prefix = 0, rxBps = 0, txBps = 0, speedClass = 0;
  bool up = false, isDefault = false;
  Wireless wireless;
  static constexpr auto JsonFields() {
    // The keys `defaultGateway`, `prefixLength`, `rxRateBps` and `txRateBps` differ from the
    // member names, so renaming a member leaves the JSON as it is.
    return std::make_tuple(Field("id", &Iface::id), Field("name", &Iface::name),
                           Field("description", &Iface::description), Field("mac", &Iface::mac),
                           Field("defaultGateway", &Iface::gateway), Field("ipv4", &Iface::ipv4),
                           Field("ipv6", &Iface::ipv6), Field("prefixLength", &Iface::prefix),
                           Field("rxRateBps", &Iface::rxBps), Field("txRateBps", &Iface::txBps),
                           Field("speedClass", &Iface::speedClass), Field("up", &Iface::up),
                           Field("isDefault", &Iface::isDefault),
                           Field("wireless", &Iface::wireless));
  }
};

std::vector<Iface> SampleList() {
  std::vector<Iface> list;
  // The index must stay a single digit: it completes the last octet of `mac` and `bssid`, so 10
  // would give a malformed address.
  for (int i = 0; i < 8; ++i) {
    Iface f;
    f.id = "{4D36E972-E325-11CE-BFC1-08002BE1031" + std::to_string(i) + "}";
    f.name = i ? "Ethernet " + std::to_string(i) : "Wi-Fi";
    f.description = "Intel(R) Wi-Fi 6E AX211 160MHz <adapter & co>";
    f.mac = "3C:22:FB:12:34:5" + std::to_string(i);
    f.gateway = "198.18.0.1";
    f.ipv4 = {"198.18.0." + std::to_string(10 + i)};
    f.ipv6 = {"fe80::1c2b:3d4e:5f60:7" + std::to_string(i), "2001:db8::" + std::to_string(i)};
    f.prefix = 24;
    f.rxBps = 123456789 + i;
    f.txBps = 98765432 + i;
    f.speedClass = 1000;
    f.up = true;
    f.isDefault = i == 0;
    // Filled by position, so the order must follow the declarations in Wireless; two swapped
    // strings would still compile.
    f.wireless = {
        "Home Network", "aa:bb:cc:dd:ee:0" + std::to_string(i), "5 GHz", "802.11ax", 36, -51, 1201};
    list.push_back(f);
  }
  return list;
}

void BM_JsonEncodeInterfaces(benchmark::State& state) {
  // Built before the timed loop, so that filling the records does not count as encoding.
  auto list = SampleList();
  size_t bytes = 0;
  for (auto _ : state) {
    // The string is new in each pass, so its allocation and release are part of the measured time.
    std::string s = tv::json::Encode(list);
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_JsonEncodeInterfaces);

void BM_JsonDecodeInterfaces(benchmark::State& state) {
  std::string text = tv::json::Encode(SampleList());
  for (auto _ : state) {
    // A fresh vector keeps a pass from starting on the records of the one before; building and
    // freeing them is timed too.
    std::vector<Iface> out;
    auto err = tv::json::Decode(text, out);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out);
  }
  // The rate counts bytes of JSON text, as the encoding benchmark does, so the two figures can be
  // compared.
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeInterfaces);

// One producer and one consumer passing values through a channel of the given capacity.
void BM_ChanHandOff(benchmark::State& state) {
  tv::Chan<int64_t> c(size_t(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) {
    // Starting and joining the thread falls inside the timed pass; 10000 values share that cost,
    // so it weighs little on each.
    constexpr int kBatch = 10000;
    std::thread producer([&] {
      for (int i = 0; i < kBatch; ++i) c.Send(i);
    });
    // Takes exactly as many values as the producer sends, so no value is left over for the next
    // pass, which uses the same channel.
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(c.Recv());
    producer.join();
    n += kBatch;
  }
  state.SetItemsProcessed(n);
}
// Wall time, because the producer works on a thread of its own, which the default CPU clock of the
// main thread does not count.
BENCHMARK(BM_ChanHandOff)->Arg(0)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
