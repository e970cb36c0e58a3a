/*
 * Turns KEY=VALUE text into an ordered list of assignments and copies into the process environment
 * those it lacks. ParseEnv walks the text line by line, cuts off the comment, splits key from
 * value and hands the value to ParseValue together with the assignments made so far, so references
 * look backwards. LoadEnvFile touches the environment after the whole text has parsed, and since
 * it skips variables already set, the first file to name a key wins. EnvFileNames relies on that
 * by listing the more specific file first.
 */
#include "dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/env.h"
#include "kit/files.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::util {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

// Lower case is left out, so $x stays literal text and $Xy expands X and then appends "y".
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The line up to a "#" that stands outside quotes. Inside double quotes a backslash shields the
// next character, so an escaped quote does not end the quoted part.
std::string_view StripComment(std::string_view line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote == '"' && c == '\\') {
      ++i;
    } else if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  // An unclosed quote also ends up here, with a "#" after it kept as part of the value.
  return line;
}

// Expands $NAME and ${NAME} from the assignments made so far; "\$" yields a plain "$".
std::string Expand(std::string_view v, const EnvAssignments& earlier) {
  // Searches the given assignments, not the process environment; an unknown name becomes empty
  // text.
  auto lookup = [&](std::string_view name) -> std::string {
    for (const auto& [k, val] : earlier)
      if (k == name) return val;
    return "";
  };
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size() && v[i + 1] == '$') {
      out += '$';
      ++i;  // the reference after it stays as written
      continue;
    }
    if (c != '$') {
      out += c;
      continue;
    }
    if (i + 1 < v.size() && v[i + 1] == '{') {
      size_t end = i + 2;
      while (end < v.size() && IsNameChar(v[end])) ++end;
      if (end > i + 2 && end < v.size() && v[end] == '}') {
        out += lookup(v.substr(i + 2, end - i - 2));
        i = end;
        continue;
      }
    } else {
      size_t end = i + 1;
      while (end < v.size() && IsNameChar(v[end])) ++end;
      if (end > i + 1) {
        out += lookup(v.substr(i + 1, end - i - 1));
        i = end - 1;
        continue;
      }
    }
    // Reached for a "$" that starts no complete reference: for "${X" just the "$" is written here
    // and the next rounds copy "{X".
    out += '$';
  }
  return out;
}

// Resolves the escapes of a double-quoted value; "\$" is left for Expand.
std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char next = v[++i];
    if (next == 'n')
      out += '\n';
    else if (next == 'r')
      out += '\r';
    else if (next == '$')
      out += "\\$";
    else
      out += next;
  }
  return out;
}

std::string ParseValue(std::string_view raw, const EnvAssignments& earlier) {
  std::string_view v = Trim(raw, " ");
  // The size check keeps a lone quote from matching itself as both ends.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    return std::string(v.substr(1, v.size() - 2));
  // Unescape must run first: it leaves "\$" for Expand to resolve, and backslashes inside an
  // inserted value are not unescaped again.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    return Expand(Unescape(v.substr(1, v.size() - 2)), earlier);
  return Expand(v, earlier);
}

void Assign(EnvAssignments& out, std::string key, std::string value) {
  for (auto& kv : out) {
    if (kv.first == key) {
      kv.second = std::move(value);
      return;
    }
  }
  out.emplace_back(std::move(key), std::move(value));
}

}  // namespace

Result<EnvAssignments> ParseEnv(std::string_view text) {
  EnvAssignments out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > kMaxLine) return NewError("line longer than 64 KiB");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view body = Trim(line, " \t");
    if (body.empty() || body.front() == '#') continue;
    body = StripComment(body);

    size_t eq = body.find('=');
    size_t colon = body.find(':');
    // The earlier separator wins: "B=x:y" splits at "=", "C:x=y" at ":". A missing "=" is npos,
    // the largest size_t, so a lone colon still compares as smaller.
    size_t sep = (colon != std::string_view::npos && colon < eq) ? colon : eq;
    if (sep == std::string_view::npos) return NewError("Can't separate key from value");

    std::string_view key = Trim(body.substr(0, sep), " \t");
    if (key.starts_with("export ")) key = Trim(key.substr(7), " \t");
    if (key.empty()) return NewError("Can't use an empty key");
    // The value is built before Assign changes the list, so "A=1" followed by "A=$A$A" gives "11".
    Assign(out, std::string(key), ParseValue(body.substr(sep + 1), out));
  }
  return out;
}

Error LoadEnvFile(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  auto parsed = ParseEnv(*text);
  if (!parsed) return parsed.error();
  for (const auto& [key, value] : *parsed) {
    if (LookupEnv(key)) continue;
    if (setenv(key.c_str(), value.c_str(), 0) != 0)
      return ErrnoError("setenv " + std::string(key), errno);
  }
  return {};
}

// Variables set by files before the failing one stay set.
Error LoadEnvFiles(const std::vector<std::string>& paths) {
  for (const auto& path : paths)
    if (Error e = LoadEnvFile(path)) return e;
  return {};
}

std::vector<std::string> EnvFileNames(const std::string& environment) {
  if (environment == "production" || environment == "early_access") return {".env"};
  if (environment == "staging") return {".env.staging", ".env"};
  // Unknown and empty names land here too.
  return {".env.development", ".env"};
}

}  // namespace tv::util
