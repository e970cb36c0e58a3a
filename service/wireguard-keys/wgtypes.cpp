#include "wireguard-keys/wgtypes.h"

#include <openssl/evp.h>

#include <memory>

#include "kit/base64.h"
#include "kit/format.h"
#include "kit/random.h"

namespace tv::wgtypes {

Result<Key> GenerateKey() {
  auto random = RandomBytes(kKeyLen);
  if (!random) return Errorf("wgtypes: failed to read random bytes: %v", random.error());
  return NewKey(*random);
}

Result<Key> GeneratePrivateKey() {
  auto key = GenerateKey();
  if (!key) return key;
  std::array<uint8_t, kKeyLen> b = key->bytes();
  b[0] &= 248;
  b[31] = (b[31] & 127) | 64;
  return Key(b);
}

Result<Key> NewKey(std::string_view bytes) {
  if (bytes.size() != kKeyLen) return Errorf("wgtypes: incorrect key size: %d", bytes.size());
  std::array<uint8_t, kKeyLen> b;
  for (size_t i = 0; i < kKeyLen; ++i) b[i] = static_cast<uint8_t>(bytes[i]);
  return Key(b);
}

Result<Key> ParseKey(std::string_view text) {
  auto raw = Base64Decode(text);
  if (!raw)
    return Wrap(raw.error(),
                Sprintf("wgtypes: failed to parse base64-encoded key: %v", raw.error()));
  return NewKey(*raw);
}

Key Key::PublicKey() const {
  // X25519 clamps the scalar itself, so an unclamped key gives the same public key as its
  // clamped form, as the reference implementation does.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_.data(), bytes_.size()),
      EVP_PKEY_free);
  std::array<uint8_t, kKeyLen> pub{};
  size_t len = pub.size();
  // Neither call can fail for a 32-byte X25519 key short of memory exhaustion; an all-zero
  // key then stands out in every check of the peer.
  if (pkey) EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len);
  return Key(pub);
}

std::string Key::String() const {
  return Base64Encode(
      std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

}  // namespace tv::wgtypes
