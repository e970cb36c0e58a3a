// Standard Base64 and the stored-secret sealing the account tokens use. These forward to the
// secrets package once it is part of the service; until then they hold the same format: Base64
// of a 12-byte nonce, the AES-128-GCM ciphertext and its 16-byte tag, under the first 16 bytes
// of the key text.
#pragma once

#include <string>
#include <string_view>

#include "kit/error.h"

namespace tv::sso {

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
// Standard Base64 with padding, nothing else (no blanks, no line breaks).
Result<std::string> Base64Decode(std::string_view text);

// Stored-secret text of `plain`; empty stays empty.
Result<std::string> EncryptSecret(std::string_view plain, std::string_view key_text);
// The plain text of a stored-secret text; empty stays empty.
Result<std::string> DecryptSecret(std::string_view text, std::string_view key_text);

}  // namespace tv::sso
