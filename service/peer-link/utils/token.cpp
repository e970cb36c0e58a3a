/*
 * Turns a secret into a URL-safe token: the salt is read from the environment and checked, scrypt
 * derives 64 bytes, SHA-512 hashes them and Base64 encodes the digest. SecretToToken handles a
 * missing salt and leaves the rest to SecretToTokenWithSalt. Bad input comes back as an error,
 * while a scrypt failure after those checks panics.
 */
#include "peer-link/utils/token.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "kit/base64.h"
#include "kit/env.h"
#include "kit/format.h"
#include "peer-link/logger/log.h"

namespace tv::peerlink::utils {
namespace {

// With these values scrypt needs 128 * 8 * 16384 bytes = 16 MiB, well under the 64 MiB limit
// below. Changing N, r, p or the derived length changes every token.
constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;
constexpr size_t kDerivedLen = 64;
constexpr size_t kSaltLen = 128;
// 128 * r * N bytes of working memory plus room for OpenSSL's own bookkeeping.
constexpr uint64_t kScryptMaxMem = 64ull << 20;

bool IsUpperHex(std::string_view s) {
  // True for an empty string as well, so the caller checks the length separately.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string OpenSslErrorText() {
  // Takes the oldest entry off OpenSSL's per-thread error queue; 0 means the queue was empty.
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string TokenSalt() {
  return GetEnvOr(kTokenSaltEnv, "");
}

Result<std::vector<unsigned char>> Scrypt(std::string_view password, std::string_view salt,
                                          uint64_t n, uint64_t r, uint64_t p, size_t out_len) {
  std::vector<unsigned char> out(out_len);
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                     kScryptMaxMem, out.data(), out.size()) != 1)
    return NewError(OpenSslErrorText());
  return out;
}

Result<std::string> SecretToTokenWithSalt(std::string_view secret, std::string_view salt) {
  if (secret.empty()) return NewError("SecretToToken: secret cannot be empty");
  if (salt.size() != kSaltLen || !IsUpperHex(salt))
    return NewError(
        Sprintf("SecretToToken: the salt setting %s must be %d uppercase hexadecimal characters",
                kTokenSaltEnv, kSaltLen));
  // The salt's characters are the salt bytes; they are not decoded from hexadecimal.
  auto derived = Scrypt(secret, salt, kScryptN, kScryptR, kScryptP, kDerivedLen);
  if (!derived) logger::Panic("scrypt failed: ", derived.error());
  std::array<unsigned char, SHA512_DIGEST_LENGTH> digest{};
  SHA512(derived->data(), derived->size(), digest.data());
  // The derived bytes are no longer needed once hashed; OPENSSL_cleanse is used because a plain
  // memset could be optimised away.
  OPENSSL_cleanse(derived->data(), derived->size());
  // 64 bytes are 21 groups of 3 plus one byte: 21 * 4 + 2 = 86 characters.
  return Base64URLNoPadEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> SecretToToken(std::string_view secret) {
  std::string salt = TokenSalt();
  // An empty secret skips this branch, so the caller gets the empty-secret error even when the
  // salt is missing too.
  if (salt.empty() && !secret.empty()) {
    // The flag is shared by all calls in the process: the log line appears once, but each call
    // still returns the error.
    static std::once_flag logged;
    std::call_once(logged, [] {
      logger::Errorf("%s is not set: no cloud request token can be made", kTokenSaltEnv);
    });
    return NewError(Sprintf("SecretToToken: the salt setting %s is not set", kTokenSaltEnv));
  }
  return SecretToTokenWithSalt(secret, salt);
}

bool StringInSlice(std::string_view s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace tv::peerlink::utils
