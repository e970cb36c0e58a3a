// The request token that the cloud signalling sends in place of a console secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/error.h"

namespace tv::peerlink::utils {

// A WireGuard public key in its Base64 form.
using PubKey = std::string;

// The environment variable that holds the salt of the request token: 128 uppercase hexadecimal
// characters, the same text the cloud access service uses. It has no built-in value: a token
// made with any other salt than the cloud's is of no use.
inline constexpr const char* kTokenSaltEnv = "PEERLINK_TOKEN_SALT";

// The salt currently set; empty when the variable is unset or empty.
std::string TokenSalt();

// scrypt(secret, salt; N=16384, r=8, p=1, 64 bytes), then SHA-512, then URL-safe Base64 without
// padding: always 86 characters. Errors: an empty secret ("SecretToToken: secret cannot be
// empty"), an unset salt setting (logged once) and a salt that is not 128 uppercase hexadecimal
// characters.
Result<std::string> SecretToToken(std::string_view secret);
Result<std::string> SecretToTokenWithSalt(std::string_view secret, std::string_view salt);

// scrypt (RFC 7914) into `out_len` bytes; an error only for parameters scrypt refuses.
Result<std::vector<unsigned char>> Scrypt(std::string_view password, std::string_view salt,
                                          uint64_t n, uint64_t r, uint64_t p, size_t out_len);

// True when `s` equals one of the entries.
bool StringInSlice(std::string_view s, const std::vector<std::string>& list);

}  // namespace tv::peerlink::utils
