/*
 * Serves key generation and token decryption through OpenSSL's EVP interface. GenRsa checks the
 * size, generates a key, encodes both halves as DER and returns them as Base64 inside JSON.
 * HandleTokens decodes the request and hands its two fields to DecryptRsa, which undoes the
 * Base64, parses the key and decrypts. No key is kept here between requests, so the caller has to
 * send the private key along with the tokens. The helpers return a Result, and the handlers turn
 * its errors into short fixed texts.
 */
#include "daemon/general/crypto_handlers.h"

#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "kit/base64.h"
#include "kit/format.h"

namespace tv::general {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* c) const { OSSL_ENCODER_CTX_free(c); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Reply Text400(std::string text) {
  return Reply{400, std::move(text), ""};
}

// OpenSSL's latest error as text; the queue is emptied so no later call sees it.
std::string SslError(std::string_view what) {
  // ERR_get_error removes the oldest entry of this thread's queue, so with several queued the text
  // names the first one recorded.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Sprintf("%s: %s", what, buf);
}

// A decimal whole number: an optional sign and digits, within 64 bits.
bool ParseInt(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  // The limit applies to the magnitude: 2^63 for a negative number, one less for a positive one,
  // because int64_t reaches one further below zero.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = c - '0';
    // Tested before multiplying, so `v` can't wrap. With the positive limit 9223372036854775807
    // and v = 922337203685477580, a last digit of 7 gives a bound equal to `v` and passes; 8
    // lowers the bound by one and is refused.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

Result<Pkey> GenerateRsa(int bits) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 ||
      EVP_PKEY_generate(ctx.get(), &key) != 1)
    return NewError(SslError("RSA key generation"));
  // OpenSSL's default public exponent is 65537; checked rather than trusted.
  Pkey owned(key);
  BIGNUM* e = nullptr;
  bool f4 = EVP_PKEY_get_bn_param(key, "e", &e) == 1 && BN_is_word(e, RSA_F4);
  // OpenSSL allocated this number because `e` was null on entry, so it is freed whether or not the
  // check passed; BN_free accepts null.
  BN_free(e);
  if (!f4) return NewError("RSA key generation: unexpected public exponent");
  return owned;
}

// "PrivateKeyInfo" selects unencrypted PKCS #8. The encoder allocates the buffer itself because
// `data` starts as null.
Result<std::string> PrivateDer(EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> enc(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
  unsigned char* data = nullptr;
  size_t len = 0;
  if (!enc || OSSL_ENCODER_to_data(enc.get(), &data, &len) != 1)
    return NewError(SslError("PKCS #8 encoding"));
  std::string der(reinterpret_cast<char*>(data), len);
  // This buffer holds the private key, so it is wiped as it is freed; the copy in `der` is left
  // for the caller to wipe.
  OPENSSL_clear_free(data, len);
  return der;
}

Result<std::string> PublicDer(EVP_PKEY* key) {
  unsigned char* data = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the output, which has to go back through
  // OPENSSL_free.
  int len = i2d_PUBKEY(key, &data);
  if (len <= 0) return NewError(SslError("PKIX encoding"));
  std::string der(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return der;
}

Result<Pkey> ParsePkcs8Rsa(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // A PKCS #1 key fails here: after the version it has the modulus, where PKCS #8 has an algorithm
  // identifier.
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return NewError(SslError("x509: failed to parse private key"));
  // The parser has moved `p` past what it read, so any bytes left over show up as a gap before the
  // end.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    return NewError("x509: trailing data after the private key");
  Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return NewError(SslError("x509: failed to parse private key"));
  // EVP_PKCS82PKEY builds whatever key type the structure names, so an EC key gets this far and is
  // refused here.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return NewError("x509: the private key is not an RSA key");
  return key;
}

// Decrypts in two calls: the first, with no output buffer, gives an upper bound and the second the
// true length. For a 1024-bit key the bound is 128, and `plain` then shrinks to, say, 12 bytes.
Result<std::string> OaepSha1Decrypt(EVP_PKEY* key, std::string_view cipher) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, cipher.size()) != 1)
    return NewError(SslError("crypto/rsa: decryption set-up"));
  std::string plain(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in,
                       cipher.size()) != 1) {
    // The details are dropped unread, so one fixed message covers every failure of this call.
    ERR_clear_error();
    return NewError("crypto/rsa: decryption error");
  }
  plain.resize(len);
  return plain;
}

}  // namespace

Reply GenRsa(std::string_view size) {
  int64_t bits = 0;
  if (!ParseInt(size, &bits)) return Text400("'Size' is not integer");
  // The number is compared, not the text, so "+2048" and "02048" also pass.
  if (bits != 1024 && bits != 2048 && bits != 4096)
    return Text400("Size can only be 1024, 2048 or 4096");
  auto key = GenerateRsa(static_cast<int>(bits));
  if (!key) {
    logger::Errorf("genRSA: %v", key.error());
    return Text400("Cant generate RSA");
  }
  auto priv = PrivateDer(key->get());
  if (!priv) {
    logger::Errorf("genRSA: %v", priv.error());
    return Text400("Cant generate Private RSA");
  }
  auto pub = PublicDer(key->get());
  if (!pub) {
    logger::Errorf("genRSA: %v", pub.error());
    return Text400("Cant generate Public RSA");
  }
  KeyPair pair{Base64Encode(*pub), Base64Encode(*priv)};
  // The DER form is no longer needed once its Base64 text is in `pair`.
  OPENSSL_cleanse(priv->data(), priv->size());
  return Reply{200, json::Encode(pair), "application/json"};
}

Reply HandleTokens(std::string_view body) {
  DecryptBody req;
  if (Error e = json::Decode(body, req)) {
    // The body carries a private key: its parser's message is not repeated.
    std::printf("handleTokens: the body is not a decrypt request\n");
    std::fflush(stdout);
    return Text400("Cant get body of request");
  }
  // A field absent from the JSON is still an empty string here, so it gets the same answer as an
  // empty one.
  if (req.PrivKey.empty() || req.Tokens.empty())
    return Text400("Both fields privKey and tokens should be filled \n");
  auto plain = DecryptRsa(req.Tokens, req.PrivKey);
  // Done before the result is examined, so the key text is wiped on failure too.
  OPENSSL_cleanse(req.PrivKey.data(), req.PrivKey.size());
  if (!plain) return Text400("Cannot decrypt tokens \n");
  // The whole plain text becomes one JSON string; tabs inside it come out as \t.
  std::string answer = json::Encode(*plain);
  OPENSSL_cleanse(plain->data(), plain->size());
  return Reply{200, std::move(answer), "application/json"};
}

Result<std::string> DecryptRsa(std::string_view tokens_b64, std::string_view priv_key_b64) {
  // Logs which step failed and passes the error on unchanged, while HandleTokens answers with the
  // same text for all of them.
  auto fail = [](std::string_view step, const Error& e) -> Error {
    logger::Errorf("decryptRsa: %s: %v", step, e);
    return e;
  };
  auto cipher = Base64Decode(tokens_b64);
  if (!cipher) return fail("tokens", cipher.error());
  auto der = Base64Decode(priv_key_b64);
  if (!der) return fail("private key", der.error());
  auto key = ParsePkcs8Rsa(*der);
  // The parsed key has its own copy of the numbers, so the DER can go now, before the check, which
  // also covers a key that failed to parse.
  OPENSSL_cleanse(der->data(), der->size());
  if (!key) return fail("private key", key.error());
  auto plain = OaepSha1Decrypt(key->get(), *cipher);
  if (!plain) return fail("decryption", plain.error());
  return plain;
}

}  // namespace tv::general
