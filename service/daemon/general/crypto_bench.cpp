// Cost of the sign-in crypto: one key pair per sign-in, one decryption of the returned tokens.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "daemon/general/crypto_handlers.h"
#include "daemon/secrets/crypto.h"
#include "kit/base64.h"

namespace {

void BM_GenRsa(benchmark::State& state) {
  // GenRsa takes the size as text, so the measured time also covers parsing it, the DER and Base64
  // encoding and the JSON.
  std::string size = std::to_string(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tv::general::GenRsa(size));
}
BENCHMARK(BM_GenRsa)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// The key pair and one cipher text are made before the timed loop. Each iteration then pays for
// Base64 decoding and key parsing as well as the RSA operation.
void BM_DecryptRsa(benchmark::State& state) {
  tv::general::KeyPair pair;
  (void)tv::json::Decode(tv::general::GenRsa(std::to_string(state.range(0))).body, pair);
  std::string der = *tv::Base64Decode(pair.Public);
  // d2i_PUBKEY moves the pointer it is given, so it gets a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  // With no MGF1 digest set, OpenSSL uses the OAEP one, which matches the SHA-1 that DecryptRsa
  // expects.
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
  std::string plain = "access-token\trefresh-token\t3600";
  size_t len = 0;
  // A null output only asks for the size, 128 bytes for a 1024-bit key.
  EVP_PKEY_encrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                   plain.size());
  std::string cipher(len, '\0');
  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                   reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  cipher.resize(len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
  std::string tokens = tv::Base64Encode(cipher);
  for (auto _ : state) {
    auto r = tv::general::DecryptRsa(tokens, pair.Private);
    if (!r.ok() || *r != plain) state.SkipWithError("decryption failed");
  }
}
BENCHMARK(BM_DecryptRsa)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace
