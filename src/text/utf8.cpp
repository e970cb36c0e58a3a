/*
 * Decodes, checks and converts Unicode text with one strict decoder behind the UTF-8 readers.
 * validUtf8, utf8Lossy and utf8ToUtf16Lossy take one sequence at a time off the front of the view
 * with decodeUtf8 and then drop its length; a non-empty view yields at least 1, so these loops
 * end. appendUtf8 is the encoder for the lossy paths that write UTF-8. escapeControlCharacters
 * works byte by byte and decodes nothing.
 */
#include "text/utf8.h"

namespace tivoran::text {

Utf8Sequence decodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t trail;
  char32_t cp;
  // The second byte's range is narrower after E0, ED, F0 and F4: that rules out overlong
  // forms, surrogates and code points above U+10FFFF (Unicode, table 3-7).
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 reach the last branch, since they could only start overlong forms; stray trailing
  // bytes and F5 to FF end there too.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (size_t k = 1; k <= trail; ++k) {
    // The size test comes first, so byte(k) stays within the view. k equals the bytes accepted so
    // far, lead included: E2 82 61 fails at k = 2, so two bytes are replaced and the 'a' is
    // decoded next.
    if (k >= s.size() || byte(k) < low || byte(k) > high) return {0xFFFD, k, false};
    cp = (cp << 6) | (byte(k) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {cp, trail + 1, true};
}

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    const Utf8Sequence seq = decodeUtf8(s);
    if (!seq.ok) return false;
    s.remove_prefix(seq.length);
  }
  return true;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Expects a code point up to U+10FFFF that is not a surrogate; nothing is checked here.
void appendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence seq = decodeUtf8(bytes);
    if (seq.ok) {
      out.append(bytes.data(), seq.length);
    } else {
      appendUtf8(0xFFFD, out);
    }
    bytes.remove_prefix(seq.length);
  }
  return out;
}

std::string utf16ToUtf8Lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(0xFFFD, out);
    } else {
      appendUtf8(unit, out);
    }
  }
  return out;
}

std::u16string utf8ToUtf16Lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence seq = decodeUtf8(text);
    // ok needs no test: a failed decode already carries U+FFFD, which goes out as one unit.
    if (seq.codePoint >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((seq.codePoint - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((seq.codePoint - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(seq.codePoint);
    }
    text.remove_prefix(seq.length);
  }
  return out;
}

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Escaping the backslash too keeps the output unambiguous: a literal \x0a in the input becomes
    // \x5cx0a, not the form of an escaped newline.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace tivoran::text
