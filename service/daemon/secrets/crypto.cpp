/*
 * Implements keyed hashing, sealing of stored texts and password hashing on top of OpenSSL and the
 * Argon2 library. Both stored forms carry what is needed to read them back: a sealed text begins
 * with its nonce and a password hash with its salt. Encrypt and Decrypt therefore share one byte
 * layout, nonce, ciphertext, tag, and the length constants are part of the stored format. Failures
 * come back as errors, except in the password comparison, which answers false.
 */
#include "daemon/secrets/crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <memory>

#include "kit/base64.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::secrets {
namespace {

// Mixed into the machine-bound id. Changing it makes every stored secret unreadable.
constexpr std::string_view kApplicationId = "tivoran-desktop/stored-secrets";
// Must match the AES-128 cipher chosen in Encrypt and Decrypt, which reads exactly this many key
// bytes.
constexpr size_t kAesKeyLen = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Copies the first 16 bytes and ignores the rest, so "0123456789abcdefTAIL" and "0123456789abcdef"
// give the same key. Shorter text is an error and is not padded.
Error KeyFromText(std::string_view key_text, std::array<unsigned char, kAesKeyLen>& key) {
  if (key_text.size() < kAesKeyLen)
    return Errorf("crypto/aes: invalid key size %d", key_text.size());
  std::copy_n(key_text.begin(), kAesKeyLen, key.begin());
  return {};
}

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  // Built with an explicit length because the 32 raw bytes may include zeros.
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  return HexEncode(HmacSha256(key, data));
}

std::string MachineIdFromGuid(std::string_view machine_guid) {
  return HmacSha256Hex(machine_guid, kApplicationId);
}

Result<std::string> Encrypt(std::string_view plain, std::string_view key_text) {
  // Comes before the key check, so an empty text succeeds even with a key that is too short.
  if (plain.empty()) return std::string();
  std::array<unsigned char, kAesKeyLen> key;
  if (Error e = KeyFromText(key_text, key)) return e;
  auto nonce = RandomBytes(kNonceLen);
  if (!nonce) return nonce.error();

  std::string sealed = *nonce;
  // Sized in full before the pointer is taken, since a later resize could move the buffer. Three
  // bytes of text make 12 + 3 + 16 = 31 bytes, or 44 Base64 characters.
  sealed.resize(kNonceLen + plain.size() + kTagLen);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The steps depend on their order and stop at the first failure: the cipher is chosen, then the
  // nonce length set, then key and nonce loaded. The tag can be read only after the final step has
  // completed it.
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out + kNonceLen, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + kNonceLen + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen,
                                out + kNonceLen + plain.size()) == 1;
  // Runs before the result is examined, so the key copy is wiped from the stack on failure too.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return NewError("cipher: sealing failed");
  return Base64Encode(sealed);
}

Result<std::string> Decrypt(std::string_view text_base64, std::string_view key_text) {
  if (text_base64.empty()) return std::string();
  auto raw = Base64Decode(text_base64);
  if (!raw) return raw.error();
  const std::string& data = *raw;
  if (data.size() < kNonceLen)
    return Errorf("Encrypted data is too short: '%s' (%d < %d)", data, data.size(), kNonceLen);
  std::array<unsigned char, kAesKeyLen> key;
  if (Error e = KeyFromText(key_text, key)) return e;
  // GCM needs the whole tag after the nonce.
  if (data.size() < kNonceLen + kTagLen) return NewError("cipher: message authentication failed");

  auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // Cannot wrap below zero, because anything shorter than nonce and tag has already been refused.
  // A 42-byte input leaves 42 - 12 - 16 = 14 bytes of text.
  size_t ct_len = data.size() - kNonceLen - kTagLen;
  std::string plain(ct_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, kTagLen> tag;
  std::copy_n(in + kNonceLen + ct_len, kTagLen, tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The update step writes plaintext before anything is verified; the tag is checked in the final
  // step. Nothing in the output may be used until the whole chain has succeeded.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceLen, static_cast<int>(ct_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    // By now the buffer may hold unverified plaintext, which must not reach the caller or stay in
    // memory.
    OPENSSL_cleanse(plain.data(), plain.size());
    return NewError("cipher: message authentication failed");
  }
  return plain;
}

// The salt is placed in front of the 128 output bytes, so the result can be checked later without
// storing the salt apart. With an 8-byte salt that is 136 bytes, or 184 Base64 characters. Argon2
// refuses a salt shorter than 8 bytes, which comes back as an error.
Result<std::string> HashPasswordWithSalt(std::string_view password, std::string_view salt) {
  std::string out(salt);
  out.resize(salt.size() + kArgonKeyLen);
  int rc = argon2id_hash_raw(kArgonTime, kArgonMemoryKiB, kArgonThreads, password.data(),
                             password.size(), salt.data(), salt.size(), out.data() + salt.size(),
                             kArgonKeyLen);
  if (rc != ARGON2_OK) return Errorf("argon2id: %s", argon2_error_message(rc));
  std::string text = Base64Encode(out);
  OPENSSL_cleanse(out.data(), out.size());
  return text;
}

Result<std::string> HashPassword(std::string_view password) {
  auto salt = RandomBytes(kPasswordSaltLen);
  if (!salt) return salt.error();
  return HashPasswordWithSalt(password, *salt);
}

bool ComparePasswordWithHash(std::string_view password, std::string_view hash_b64) {
  auto raw = Base64Decode(hash_b64);
  // Text that does not decode, or is too short to hold a salt, counts as a mismatch.
  if (!raw || raw->size() < kPasswordSaltLen) return false;
  auto hash = HashPasswordWithSalt(password, std::string_view(*raw).substr(0, kPasswordSaltLen));
  // The lengths must agree first, because CRYPTO_memcmp reads the same number of bytes from both
  // texts.
  if (!hash || hash->size() != hash_b64.size()) return false;
  return CRYPTO_memcmp(hash->data(), hash_b64.data(), hash_b64.size()) == 0;
}

}  // namespace tv::secrets
