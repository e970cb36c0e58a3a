#include "permissions/shell_scope.h"

namespace tivoran::permissions {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isWord(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Consumes one or more decimal digits.
bool digits(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

bool literal(std::string_view& s, std::string_view lit) {
  if (s.substr(0, lit.size()) != lit) return false;
  s.remove_prefix(lit.size());
  return true;
}

// "tivoran-desktop-" version "-" architecture ".exe"
bool packageName(std::string_view s) {
  if (!literal(s, "tivoran-desktop-")) return false;
  if (!digits(s) || !literal(s, ".") || !digits(s) || !literal(s, ".") || !digits(s)) return false;
  if (!literal(s, "-")) return false;
  size_t n = 0;
  while (n < s.size() && isWord(s[n])) ++n;
  return n > 0 && s.substr(n) == ".exe";
}

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

ShellArg fixed(std::string value) {
  return ShellArg{std::move(value), nullptr};
}
ShellArg validated(std::function<bool(std::string_view)> v) {
  return ShellArg{{}, std::move(v)};
}

}  // namespace

bool validPingTarget(std::string_view t) {
  // ^[A-Za-z0-9._:][A-Za-z0-9._:-]*$
  if (t.empty()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool ok = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
              c == '_' || c == ':' || (i > 0 && c == '-');
    if (!ok) return false;
  }
  return true;
}

bool validUpdatePackagePath(std::string_view path, std::string_view downloads) {
  for (char c : path) {
    switch (c) {
      case '"':
      case '\'':
      case '`':
      case '$':
      case ';':
      case '&':
      case '|':
      case '<':
      case '>':
      case '(':
      case ')':
        return false;
      default:
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  std::string folder = slashes(downloads);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder.front() != '/') return false;
  std::string p = slashes(path);
  if (p.size() <= folder.size() + 1 || p.compare(0, folder.size(), folder) != 0 ||
      p[folder.size()] != '/') {
    return false;
  }
  // Exactly one segment below the folder: the package itself.
  return packageName(std::string_view(p).substr(folder.size() + 1));
}

ShellScope ShellScope::application(std::string downloads) {
  auto ps = [](std::initializer_list<const char*> a) {
    std::vector<ShellArg> args;
    for (const char* s : a) args.push_back(fixed(s));
    return args;
  };
  std::vector<ShellEntry> e;
  e.push_back({"win-client-name", "hostname", {}});
  e.push_back(
      {"win-hardware", "powershell",
       ps({"Get-CimInstance", "Win32_ComputerSystemProduct", "|", "select", "UUID", "|", "fl"})});
  // findstr reads a search text with a blank as several words ("6" or "GHz", which every
  // driver report has in its band list); /C: makes it the one literal "6 GHz".
  e.push_back({"win-6ghz-support", "powershell",
               ps({"netsh", "wlan", "show", "drivers", "|", "findstr", "/C:'6 GHz'"})});
  e.push_back({"win-wifi-disabed", "powershell",
               ps({"netsh", "wlan", "show", "interfaces", "|", "Select-String", "-Pattern",
                   "'Software'", ",", "'State'"})});
  e.push_back({"win-install-update", "powershell", {validated([downloads](std::string_view p) {
                 return validUpdatePackagePath(p, downloads);
               })}});
  e.push_back(
      {"win-open-download", "powershell", ps({"Invoke-Item", "$env:USERPROFILE/Downloads"})});
  e.push_back({"win-open-wifi", "powershell", ps({"start ms-settings:network"})});
  std::vector<ShellArg> ping = ps({"-n", "1"});
  ping.push_back(validated(validPingTarget));
  e.push_back({"win-ping", "ping", std::move(ping)});
  e.push_back({"win-location-settings", "powershell", ps({"start ms-settings:privacy-location"})});
  return ShellScope(std::move(e));
}

std::variant<ShellCommand, std::string> ShellScope::resolve(
    std::string_view name, const std::vector<std::string>& args) const {
  for (const ShellEntry& entry : entries_) {
    if (entry.name != name) continue;
    if (args.size() > entry.args.size()) {
      return "program " + entry.name + " takes at most " + std::to_string(entry.args.size()) +
             " arguments";
    }
    ShellCommand cmd{entry.program, {}};
    for (size_t i = 0; i < entry.args.size(); ++i) {
      const ShellArg& a = entry.args[i];
      if (!a.validator) {
        cmd.args.push_back(a.fixed);
        continue;
      }
      if (i >= args.size() || !a.validator(args[i])) {
        return "argument " + std::to_string(i) + " of " + entry.name + " failed its validator";
      }
      cmd.args.push_back(args[i]);
    }
    return cmd;
  }
  return programNotAllowed(name);
}

std::string programNotAllowed(std::string_view name) {
  return "program not allowed on the configured shell scope: " + std::string(name);
}

}  // namespace tivoran::permissions
