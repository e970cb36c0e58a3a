// The /crypto handlers of the sign-in flow: a fresh RSA key pair for the web sign-in page, and
// the decryption of the tokens it hands back. Failures answer 400 with a plain-text body.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "daemon/general/reply.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::general {

// The answer of genRSA: both keys as standard Base64 of their DER forms.
struct KeyPair {
  std::string Public;   // SubjectPublicKeyInfo
  std::string Private;  // PKCS #8
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("Public", &KeyPair::Public),
                           json::Field("Private", &KeyPair::Private));
  }
};

// The body of /crypto/decrypt.
struct DecryptBody {
  std::string Tokens;   // cipher text, standard Base64
  std::string PrivKey;  // PKCS #8 DER, standard Base64
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("tokens", &DecryptBody::Tokens),
                           json::Field("privKey", &DecryptBody::PrivKey));
  }
};

// GET /crypto/genRSA/{size}; `size` is the path variable.
Reply GenRsa(std::string_view size);
// POST /crypto/decrypt.
Reply HandleTokens(std::string_view body);

// The plain text of an RSA-OAEP (SHA-1, MGF1-SHA-1, empty label) cipher text, given both in
// standard Base64; the key must be an RSA key in PKCS #8 DER. Errors are logged, never the
// texts themselves.
Result<std::string> DecryptRsa(std::string_view tokens_b64, std::string_view priv_key_b64);

}  // namespace tv::general
