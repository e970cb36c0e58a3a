#include "base64.h"

#include <openssl/evp.h>

#include <climits>

#include "format.h"

namespace tv {
namespace {

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

Error Illegal(size_t at) {
  return Errorf("illegal base64 data at input byte %d", at);
}

// The position of the first byte that breaks the strict form, or npos. OpenSSL's block decoder
// skips blanks and takes padding anywhere in a quantum; what reaches it here has neither.
size_t FirstIllegal(std::string_view text) {
  for (size_t i = 0; i < text.size(); i += 4) {
    if (i + 4 > text.size()) return i;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && k >= 2) {
        // Padding closes the last quantum: "==" after two characters, "=" after three.
        if (k == 2 && text[i + 3] != '=') return i + 3;
        if (i + 4 != text.size()) return i + 4;
        return std::string_view::npos;
      }
      if (!InAlphabet(c)) return i + k;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  // Longer data than the coder takes at once goes in slices of whole quanta.
  if (data.size() > size_t(INT_MAX) / 4 * 3) {
    const size_t slice = size_t(INT_MAX) / 4 * 3 / 3 * 3;
    return Base64Encode(data.substr(0, slice)) + Base64Encode(data.substr(slice));
  }
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() > size_t(INT_MAX)) return NewError("base64 text too long");
  if (size_t at = FirstIllegal(text); at != std::string_view::npos) return Illegal(at);
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Illegal(0);
  // The block decoder writes whole quanta: the padding's bytes come out as zeros.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Base64URLNoPadEncode(std::string_view data) {
  std::string out = Base64Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

}  // namespace tv
