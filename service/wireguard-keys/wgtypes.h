// The WireGuard key: 32 bytes of a Curve25519 private or public key, written as standard
// Base64 with padding (44 characters).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/error.h"

namespace tv::wgtypes {

inline constexpr size_t kKeyLen = 32;

class Key {
 public:
  Key() = default;
  explicit Key(const std::array<uint8_t, kKeyLen>& bytes) : bytes_(bytes) {}

  // The X25519 public key of this private key.
  Key PublicKey() const;
  // Standard Base64 with padding.
  std::string String() const;
  const std::array<uint8_t, kKeyLen>& bytes() const { return bytes_; }

  friend bool operator==(const Key&, const Key&) = default;

 private:
  std::array<uint8_t, kKeyLen> bytes_{};
};

// 32 bytes from the secure random source.
Result<Key> GenerateKey();
// GenerateKey, clamped for Curve25519.
Result<Key> GeneratePrivateKey();
// Exactly 32 bytes, else "wgtypes: incorrect key size: N".
Result<Key> NewKey(std::string_view bytes);
// Strict standard Base64 (with padding) of 32 bytes.
Result<Key> ParseKey(std::string_view text);

}  // namespace tv::wgtypes
