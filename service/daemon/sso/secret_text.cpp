/*
 * Turns secrets into Base64 text and back, using OpenSSL's AES-128-GCM. EncryptSecret draws a
 * random nonce, seals the text behind it, appends the tag and passes the whole buffer to
 * Base64Encode; DecryptSecret takes the same path in reverse and returns text only once the tag
 * has matched. Both must agree on the order and lengths of the three parts, or stored secrets no
 * longer open. Nothing is kept between calls.
 */
#include "daemon/sso/secret_text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "kit/format.h"

namespace tv::sso {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kKeyLen = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

// Inverse of kAlphabet, with -1 for a character outside it. '=' gives -1 too, so padding has to be
// recognised before this is called.
int Index(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Illegal(size_t at) { return Errorf("illegal base64 data at input byte %d", at); }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes are left over. A lone 'M' (77) gives 77 >> 2 = 19, 'T', then its low two bits
  // moved up, 16, 'Q', and two '=': "TQ==".
  if (size_t rest = data.size() - i) {
    uint32_t v = (b(i) << 16) | (rest == 2 ? b(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    if (i + 4 > text.size()) return Illegal(text.size());
    int v[4] = {0, 0, 0, 0};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      // Padding counts only as the third or fourth character of the final group; elsewhere '='
      // reaches Index and is refused. "TQ==" sets pad to 2 and yields one byte, while "TQ=A" is
      // refused at byte 3.
      if (c == '=' && k >= 2 && i + 4 == text.size()) {
        if (k == 2 && text[i + 3] != '=') return Illegal(i + 3);
        pad = 4 - k;
        break;
      }
      v[k] = Index(c);
      if (v[k] < 0) return Illegal(i + k);
    }
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (pad < 2) out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (pad < 1) out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

Result<std::string> EncryptSecret(std::string_view plain, std::string_view key_text) {
  if (plain.empty()) return std::string();
  // OpenSSL gets the key as a bare pointer and reads 16 bytes from it, so a shorter text must stop
  // here.
  if (key_text.size() < kKeyLen) return Errorf("crypto/aes: invalid key size %d", key_text.size());
  std::string sealed(kNonceLen + plain.size() + kTagLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(out, kNonceLen) != 1) return NewError("crypto/rand: the secure random source failed");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The nonce length is set before the call that passes key and nonce, because that call reads the
  // nonce by it. The tag can be fetched only after the final step.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key_text), out) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out + kNonceLen, &len, Bytes(plain), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + kNonceLen + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out + kNonceLen + plain.size()) == 1;
  if (!ok) return NewError("crypto/aes: sealing failed");
  return Base64Encode(sealed);
}

Result<std::string> DecryptSecret(std::string_view text, std::string_view key_text) {
  if (text.empty()) return std::string();
  auto raw = Base64Decode(text);
  if (!raw) return raw.error();
  // The decoded bytes are not quoted in the error: they are a secret's sealed form.
  if (raw->size() < kNonceLen) return Errorf("Encrypted data is too short (%d < %d)", raw->size(), kNonceLen);
  if (key_text.size() < kKeyLen) return Errorf("crypto/aes: invalid key size %d", key_text.size());
  // Nonce and tag need 28 bytes together; 12 to 27 bytes get the same error as a tag that does not
  // match.
  if (raw->size() < kNonceLen + kTagLen) return NewError("cipher: message authentication failed");
  std::string_view sealed(*raw);
  size_t body = sealed.size() - kNonceLen - kTagLen;
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::string tag(sealed.substr(kNonceLen + body));
  // The update step writes plain text before anything is verified. The final step compares the
  // tag, which must be set by then; a wrong key or a changed byte fails there and `plain` is not
  // returned.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key_text), Bytes(sealed)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, Bytes(sealed.substr(kNonceLen)), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) return NewError("cipher: message authentication failed");
  return plain;
}

}  // namespace tv::sso
