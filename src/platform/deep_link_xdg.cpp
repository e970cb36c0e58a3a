/*
 * Builds and parses the text of desktop entries and mimeapps.list without touching files. The
 * readers go line by line and keep a flag for whether the current group is the wanted one, so a
 * key counts only under the right heading. The editor shares their line and key helpers, so the
 * default it writes is the one the reader finds. The helpers return views into the caller's text,
 * which must outlive them.
 */
#include "platform/deep_link_xdg.h"

#include "text/utf8.h"

namespace tivoran::platform {
namespace {

// A final newline adds no empty last line: "a\n" and "a" both give the one line "a".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool isGroup(std::string_view line) {
  return !line.empty() && line.front() == '[';
}

// The value of `key` when `line` is "key=value" (blanks around "=" allowed).
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  line = trim(line);
  if (line.substr(0, key.size()) != key) return std::nullopt;
  std::string_view rest = trim(line.substr(key.size()));
  // Also turns away longer keys that merely begin with `key`: for "Exec", the line "ExecX=1"
  // leaves "X=1", which does not start with "=".
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return trim(rest.substr(1));
}

}  // namespace

std::optional<std::string> desktopExec(std::string_view program) {
  if (program.empty() || !text::validUtf8(program)) return std::nullopt;
  for (char c : program) {
    // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = program.find_first_of(kReserved) != std::string_view::npos;
  std::string arg;
  if (quote) arg += '"';
  for (char c : program) {
    // Inside quotes these four take a backslash; "%" is a field code everywhere.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  if (quote) arg += '"';
  // The value is a string of the desktop entry, whose own escape is the backslash.
  std::string value;
  // Second layer of escaping: a "$" in a quoted path is "\$" after the loop above and "\\$" after
  // this one.
  for (char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  // Appended last, so this "%" stays a field code and is neither doubled nor quoted.
  return value + " %u";
}

std::string desktopEntry(std::string_view exec, const std::vector<std::string>& schemes) {
  std::string mime;
  for (const std::string& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tivoran Desktop\n"
         "Exec=" +
         std::string(exec) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         mime + "\n";
}

std::optional<std::string> desktopEntryExec(std::string_view text) {
  bool inEntry = false;
  for (std::string_view line : lines(text)) {
    if (isGroup(trim(line))) {
      inEntry = trim(line) == "[Desktop Entry]";
      continue;
    }
    if (inEntry) {
      if (auto v = valueOf(line, "Exec")) return std::string(*v);
    }
  }
  return std::nullopt;
}

std::optional<std::string> defaultHandler(std::string_view mimeapps, std::string_view mimeType) {
  bool inDefaults = false;
  for (std::string_view line : lines(mimeapps)) {
    if (isGroup(trim(line))) {
      inDefaults = trim(line) == "[Default Applications]";
      continue;
    }
    if (!inDefaults) continue;
    if (auto v = valueOf(line, mimeType)) {
      std::string_view first = v->substr(0, v->find(';'));
      return std::string(trim(first));
    }
  }
  return std::nullopt;
}

// Copies the lines across and places the entry once, tracked by `written`: over the first matching
// line, or at insertAt when the group ends without a match, or in a new group at the end when
// there is none.
std::string withDefaultHandler(std::string_view mimeapps, std::string_view mimeType,
                               std::string_view desktopId) {
  const std::string entry = std::string(mimeType) + "=" + std::string(desktopId) + ";";
  std::vector<std::string_view> in = lines(mimeapps);
  std::vector<std::string> out;
  bool inDefaults = false, sawDefaults = false, written = false;
  // Where the entry goes when the group has none yet: after the group's last key.
  size_t insertAt = 0;
  for (std::string_view line : in) {
    const std::string_view t = trim(line);
    if (isGroup(t)) {
      if (inDefaults && !written) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        written = true;
      }
      // A second group of the same name leaves the flag false, so its lines are copied unchanged.
      inDefaults = t == "[Default Applications]" && !sawDefaults;
      sawDefaults = sawDefaults || inDefaults;
      out.emplace_back(line);
      if (inDefaults) insertAt = out.size();
      continue;
    }
    if (inDefaults && valueOf(line, mimeType)) {
      // One default: the first line becomes ours, any later duplicate goes.
      if (!written) out.push_back(entry);
      written = true;
      insertAt = out.size();
      continue;
    }
    out.emplace_back(line);
    // Blank lines and comments do not move the insertion point, so the entry lands before the
    // blank line that separates the next group.
    if (inDefaults && !t.empty() && t.front() != '#') insertAt = out.size();
  }
  // The group may be the last one, with no later heading to trigger the insertion.
  if (inDefaults && !written) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    written = true;
  }
  std::string text;
  for (const std::string& l : out) text += l + "\n";
  if (!written) {
    // Sets the new group off with a blank line, unless there is nothing before it.
    if (!text.empty() && text != "\n") text += "\n";
    text += "[Default Applications]\n" + entry + "\n";
  }
  return text;
}

}  // namespace tivoran::platform
