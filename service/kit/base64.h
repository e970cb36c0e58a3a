// Standard Base64 (RFC 4648, section 4) with padding, by OpenSSL's coder.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tv {

std::string Base64Encode(std::string_view data);
// Strict: the standard alphabet, padding to a multiple of four, nothing after the padding and
// no blanks or line breaks; "illegal base64 data at input byte N" otherwise.
Result<std::string> Base64Decode(std::string_view text);
// The URL-safe alphabet without padding ("-" and "_" for "+" and "/").
std::string Base64URLNoPadEncode(std::string_view data);

}  // namespace tv
