// Costs of the peer-link hot paths: request token (scrypt, 16 MiB), message coding with
// MESSAGE-INTEGRITY and FINGERPRINT, datagram split, and one transaction over loopback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "peer-link/stun/attributes.h"
#include "peer-link/utils/token.h"
#include "peer-link/wayspan/protocol.h"
#include "peer-link/wayspan/socket.h"
#include "peer-link/wayspan/test_util.h"

namespace {

using namespace tv::peerlink;

// Salt and secret are fixed, so the iterations repeat the same derivation and their times can be
// compared.
void BM_SecretToToken(benchmark::State& state) {
  const std::string salt(128, 'A');
  for (auto _ : state)
    benchmark::DoNotOptimize(utils::SecretToTokenWithSalt("console-secret", salt));
}
BENCHMARK(BM_SecretToToken)->Unit(benchmark::kMillisecond);

// The order of the setters matters: MESSAGE-INTEGRITY covers the attributes before it, and
// FINGERPRINT has to be the last. A failed build is returned for the benchmark to report.
tv::Result<stun::Message> SampleRequest() {
  stun::Message m;
  m.transaction_id = stun::NewTransactionID();
  auto key =
      stun::NewLongTermIntegrity(std::vector<uint8_t>{'u', 's', 'e', 'r'}, "realm", "password");
  if (tv::Error e = m.Build({stun::kAllocateRequest, stun::RequestedTransport(17),
                             stun::Username(std::vector<uint8_t>{'u', 's', 'e', 'r'}),
                             stun::Realm("realm"), stun::Nonce("0123456789abcdef"),
                             stun::MessageIntegrity(key), stun::Fingerprint()}))
    return e;
  return m;
}

void BM_BuildAuthenticatedRequest(benchmark::State& state) {
  auto key =
      stun::NewLongTermIntegrity(std::vector<uint8_t>{'u', 's', 'e', 'r'}, "realm", "password");
  std::vector<stun::Setter> setters = {stun::kAllocateRequest,
                                       stun::RequestedTransport(17),
                                       stun::Username(std::vector<uint8_t>{'u', 's', 'e', 'r'}),
                                       stun::Realm("realm"),
                                       stun::Nonce("0123456789abcdef"),
                                       stun::MessageIntegrity(key),
                                       stun::Fingerprint()};
  stun::Message m;
  // Key and setters are ready before the loop, so that it times Build and not the key derivation.
  for (auto _ : state) {
    if (tv::Error e = m.Build(setters)) return state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(m.raw.data());
  }
}
BENCHMARK(BM_BuildAuthenticatedRequest);

void BM_DecodeAndVerify(benchmark::State& state) {
  auto sample = SampleRequest();
  if (!sample) return state.SkipWithError(sample.error().Message().c_str());
  // Must use the same user, realm and password as SampleRequest, or the loop would time a failing
  // check; the outcome is not examined.
  auto key =
      stun::NewLongTermIntegrity(std::vector<uint8_t>{'u', 's', 'e', 'r'}, "realm", "password");
  stun::Message m;
  for (auto _ : state) {
    if (tv::Error e = m.Decode(sample->raw)) return state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(stun::CheckIntegrity(m, key));
  }
}
BENCHMARK(BM_DecodeAndVerify);

void BM_ParseChannelData(benchmark::State& state) {
  // The 1500 bytes become a datagram of 1504. ParseDatagram returns an offset and a length without
  // copying, so the payload size hardly counts.
  auto framed = wayspan::AddChannelHeader(std::vector<uint8_t>(1500, 1), 0x4001);
  for (auto _ : state) benchmark::DoNotOptimize(wayspan::ParseDatagram(framed));
}
BENCHMARK(BM_ParseChannelData);

// One Binding transaction through the event loop against a loopback responder.
void BM_TransactionRoundTrip(benchmark::State& state) {
  wayspan::testing::FakeServer server;
  std::atomic<bool> stop{false};
  // Recv can come back empty, which lets the thread look at stop again even when no datagram
  // arrives.
  std::thread responder([&] {
    while (!stop) {
      auto d = server.Recv(50);
      if (!d) continue;
      auto req = stun::Decode(d->bytes);
      if (!req.ok()) continue;
      stun::Message resp;
      // The loop matches an answer to its request by this ID; with another one the request would
      // be repeated until it timed out.
      resp.transaction_id = req->transaction_id;
      if (!resp.Build({stun::kBindingSuccess, stun::XorMappedAddress(d->from)}))
        server.Send(resp.raw, d->from);
    }
  });
  int fd = *wayspan::ListenUDP(*stun::UDPAddr::Parse("127.0.0.1:0"));
  // The protocol owns fd from here on and closes it at shutdown.
  auto proto = wayspan::Protocol::New(fd, wayspan::StunServer{server.addr(), {}});
  for (auto _ : state) {
    // Times the hand-over to the loop, the send, the responder's turn and the way back through the
    // result channel. A lost datagram would add a retransmission interval.
    auto [result, cancel] = proto->NewRequestEx(server.addr(), 10, wayspan::NewBindRequest({}));
    benchmark::DoNotOptimize(result.Recv());
  }
  // Giving up the first reference ends the loop, and the wait lasts until the socket is closed.
  // The join must come before server and stop are destroyed.
  proto->DeleteRef();
  proto->ClosedWg().Wait();
  stop = true;
  responder.join();
}
BENCHMARK(BM_TransactionRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
