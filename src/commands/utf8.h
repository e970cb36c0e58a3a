// UTF-8 reading shared by the commands that check text from outside.
#pragma once

#include <cstddef>
#include <string_view>

namespace tivoran::shell {

// The code point at s[i] and its length in bytes; 0 when the bytes there are not well-formed
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp);

bool validUtf8(std::string_view s);

// The Unicode White_Space property.
bool isUnicodeWhiteSpace(char32_t c);

}  // namespace tivoran::shell
