/*
 * Draws session secrets from OpenSSL's random generator and hashes them, with both results held as
 * Base64 text.
 */
#include "peer-link/wayspan/session_secret.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>

#include "kit/base64.h"
#include "peer-link/logger/log.h"

namespace tv::peerlink::wayspan {

SessionSecret NewSessionSecret() {
  std::array<unsigned char, 16> raw{};
  // RAND_bytes answers 1 on success; without this test a failed draw could turn the zeros `raw`
  // starts with into a secret.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    logger::Panic("NewSessionSecret: no random bytes");
  return SessionSecret(
      Base64Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
}

std::string SessionSecret::Base64Hash() const {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), digest.data());
  return Base64Encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string Base64Hash(const SessionSecret* secret) {
  // Tested before the call, since calling a member through a null pointer is undefined behaviour.
  if (secret == nullptr) logger::Panic("Base64Hash: Cannot create hash from nil secret");
  return secret->Base64Hash();
}

}  // namespace tv::peerlink::wayspan
