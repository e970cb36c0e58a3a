// Feeds arbitrary datagrams through what the reader and the event loop do with them: the
// ChannelData split, STUN decoding, and every attribute reader and check.
#include <cstddef>
#include <cstdint>
#include <span>

#include "peer-link/stun/attributes.h"
#include "peer-link/stun/message.h"
#include "peer-link/wayspan/protocol.h"

namespace {

using namespace tv::peerlink;

// The results are thrown away: an input is a finding only when a reader crashes or a sanitizer
// stops the process. Nothing checks first which attributes are present, so each reader also meets
// messages that lack what it looks for.
void Exercise(const wayspan::StunMessage& sm) {
  const stun::Message& m = sm.msg;
  (void)m.String();
  for (uint16_t t :
       {stun::kAttrXorMappedAddress, stun::kAttrXorPeerAddress, stun::kAttrXorRelayedAddress})
    if (auto a = stun::GetXorAddress(m, t); a.ok()) (void)a->String();
  for (uint16_t t : {stun::kAttrUsername, stun::kAttrRealm, stun::kAttrNonce, stun::kAttrSoftware})
    (void)stun::GetText(m, t);
  (void)stun::GetErrorCode(m);
  (void)stun::GetLifetime(m);
  (void)stun::GetChannelNumber(m);
  (void)stun::GetData(m);
  (void)stun::GetNomination(m);
  // Built on the first call and kept, so the key setup is not repeated for every message.
  static const stun::Integrity key = stun::NewShortTermIntegrity("AAECAwQFBgcICQoLDA0ODw==");
  (void)stun::CheckIntegrity(m, key);
  (void)stun::CheckFingerprint(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto parsed = wayspan::ParseDatagram(in);
  if (!parsed) return 0;
  wayspan::StunMessage sm;
  if (sm.msg.Decode(in.subspan(parsed->offset, parsed->length))) return 0;
  Exercise(sm);
  // One level only: the message inside a data indication goes through the same readers but is not
  // unwrapped again.
  if (auto inner = sm.DecodeDataIndication()) Exercise(*inner);
  return 0;
}
