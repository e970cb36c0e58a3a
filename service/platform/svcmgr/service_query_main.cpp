// The service queries of the system's tools, answered from the file-backed service manager:
// installed under the name "sc" it answers "sc query NAME"; under the name "powershell", the
// Get-Service listing by a name pattern. Any other command line fails as the tool would.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/svcmgr/service_text.h"

namespace {

int Print(const tv::platform::CommandText& t) {
  std::fwrite(t.out.data(), 1, t.out.size(), stdout);
  return t.exit_code;
}

// The pattern of "Get-Service -Name '<pattern>' -ErrorAction SilentlyContinue | Select-Object
// -ExpandProperty Name", or false for any other script.
bool GetServicePattern(std::string_view script, std::string* pattern) {
  constexpr std::string_view head = "Get-Service -Name '";
  constexpr std::string_view tail =
      "' -ErrorAction SilentlyContinue | Select-Object -ExpandProperty Name";
  if (!script.starts_with(head) || !script.ends_with(tail)) return false;
  script.remove_prefix(head.size());
  script.remove_suffix(tail.size());
  if (script.find('\'') != std::string_view::npos) return false;
  *pattern = std::string(script);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string self = argv[0];
  self = self.substr(self.rfind('/') + 1);
  auto manager = tv::platform::NewFileServiceManager(tv::platform::ServiceStateFolder());
  std::string pattern;
  if (self == "sc" && args.size() == 2 && args[0] == "query")
    return Print(tv::platform::ScQuery(*manager, args[1]));
  if (self == "powershell" && args.size() == 3 && args[0] == "-NoProfile" &&
      args[1] == "-Command" && GetServicePattern(args[2], &pattern))
    return Print(tv::platform::GetServiceNames(*manager, pattern));
  if (self == "sc") {
    std::fputs("[SC] The parameter is incorrect.\r\n", stdout);
    return 87;
  }
  std::fputs(
      "The term is not recognized as the name of a cmdlet, function, script file, or "
      "operable program.\r\n",
      stderr);
  return 1;
}
