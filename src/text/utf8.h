// Unicode text helpers of the shell: checking and decoding UTF-8, and the lossy conversions
// that turn outside bytes (SSIDs, adapter names) into well-formed text.
#pragma once

#include <string>
#include <string_view>

namespace tivoran::text {

// One decoded sequence at the front of `s`. An ill-formed sequence has ok false, code point
// U+FFFD and the length of its maximal subpart (at least 1), so a lossy decoder replaces each
// ill-formed sequence by one U+FFFD, as Unicode recommends.
struct Utf8Sequence {
  char32_t codePoint = 0;
  size_t length = 0;
  bool ok = false;
};
Utf8Sequence decodeUtf8(std::string_view s);

bool validUtf8(std::string_view s);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c);

// The bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

// UTF-16 read as text, each unpaired surrogate replaced by U+FFFD.
std::string utf16ToUtf8Lossy(std::u16string_view text);
std::u16string utf8ToUtf16Lossy(std::string_view text);

void appendUtf8(char32_t codePoint, std::string& out);

// Outside text for a log line: control characters written as \xNN, so no input can forge a line.
std::string escapeControlCharacters(std::string_view text);

}  // namespace tivoran::text
