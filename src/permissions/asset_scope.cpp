/*
 * Turns the path of an asset request into a file the scope allows. The path is percent-decoded
 * once, checked as UTF-8, brought to a single leading slash and then handed to the scope, whose
 * answer is final. A failure at any step gives nullopt, so the caller can't tell a malformed path
 * from a forbidden one.
 */
#include "permissions/asset_scope.h"

#include <algorithm>
#include <cctype>

#include "text/utf8.h"

namespace tivoran::permissions {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt for a "%" without two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

FsScope assetScope(const BaseFolders& bases, std::string_view dataFolder) {
  // Only the cache folder is filled in; the other bases stay empty.
  return FsScope(BaseFolders{{}, bases.cache, {}}, dataFolder);
}

std::optional<std::string> assetFile(std::string_view encodedPath, const FsScope& scope) {
  std::optional<std::string> path = percentDecode(encodedPath);
  // Checked after decoding, because escapes can produce bytes the encoded text doesn't show.
  if (!path || !text::validUtf8(*path)) return std::nullopt;
  // "/" + the encoded absolute path: the decoded form starts with two separators.
  size_t slashes = 0;
  while (slashes < path->size() && (*path)[slashes] == '/') ++slashes;
  if (slashes == 0) return std::nullopt;
  // "/%2Fhome/a" decodes to "//home/a" and is checked as "/home/a".
  return scope.allowedPath("/" + path->substr(slashes));
}

std::string_view assetMediaType(std::string_view path) {
  size_t dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
  // Lower-cased first, so "PNG" counts as "png". The unsigned char matters: tolower is undefined
  // for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

}  // namespace tivoran::permissions
