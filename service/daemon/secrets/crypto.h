// The primitives behind stored secrets: HMAC-SHA256, AES-128-GCM sealing of stored
// texts and the Argon2id password hash.
#pragma once

#include <string>
#include <string_view>

#include "kit/error.h"
#include "kit/random.h"

namespace tv::secrets {

// HMAC-SHA256 of `data` keyed with `key`, as raw bytes and as 64 lower-case hex characters.
std::string HmacSha256(std::string_view key, std::string_view data);
std::string HmacSha256Hex(std::string_view key, std::string_view data);

// n bytes from the system's cryptographically secure random source (the kit's).
using tv::RandomBytes;

// The machine-bound id: HMAC-SHA256 keyed with the machine GUID text over the service's fixed
// application id, in lower-case hex. The application id never changes: every stored secret
// depends on it.
std::string MachineIdFromGuid(std::string_view machine_guid);

// Stored-secret text of `plain` under the first 16 bytes of `key_text`: Base64 of a fresh
// 12-byte nonce, the AES-128-GCM ciphertext and the 16-byte tag. Empty stays empty.
Result<std::string> Encrypt(std::string_view plain, std::string_view key_text);
// The reverse of Encrypt; a wrong key or damaged text fails GCM authentication.
Result<std::string> Decrypt(std::string_view text_base64, std::string_view key_text);

// Argon2id cost of the password hash.
inline constexpr uint32_t kArgonTime = 1;
inline constexpr uint32_t kArgonMemoryKiB = 64 * 1024;
inline constexpr uint32_t kArgonThreads = 4;
inline constexpr size_t kArgonKeyLen = 128;
inline constexpr size_t kPasswordSaltLen = 8;

// Base64 of the salt followed by the Argon2id output for that salt.
Result<std::string> HashPasswordWithSalt(std::string_view password, std::string_view salt);
// HashPasswordWithSalt with a fresh 8-byte salt; 184 characters.
Result<std::string> HashPassword(std::string_view password);
// Whether `password` hashes, with the salt stored in `hash_b64`, to exactly `hash_b64`. The
// comparison takes the same time wherever the texts differ.
bool ComparePasswordWithHash(std::string_view password, std::string_view hash_b64);

}  // namespace tv::secrets
