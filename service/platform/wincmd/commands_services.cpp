// sc query and Get-Service, answered from the file-backed service manager's state folder, so
// the tunnel services registered there are what Windows' service control manager would report.
#include <fnmatch.h>

#include "platform/svcmgr/service_manager.h"
#include "platform/wincmd/stand_in.h"
#include "platform/wincmd/windows_text.h"

namespace tv::platform::wincmd {
namespace {

Output ScQuery(const Call& call, Context& context) {
  const std::string& name = call.captures.at(0);
  auto state = NewFileServiceManager(context.service_state())->QueryState(name);
  if (!state) {
    if (state.error().Is(ErrServiceDoesNotExist())) return FormatScQuery(name, 0);
    return {"[SC] OpenService FAILED: " + state.error().Message() + "\r\n\r\n", "", 1};
  }
  return FormatScQuery(name, static_cast<int>(*state));
}

// PowerShell's -Name takes wildcards and compares without regard to case.
Output ServiceNames(const Call& call, Context& context) {
  std::string pattern = Unquote(call.captures.at(0));
  auto names = NewFileServiceManager(context.service_state())->ListServices();
  if (!names) return {"", "Get-Service : " + names.error().Message() + "\r\n", 1};
  std::string out;
  for (const std::string& n : *names)
    if (fnmatch(pattern.c_str(), n.c_str(), FNM_CASEFOLD) == 0) out += n + "\r\n";
  return {out, "", 0};
}

const bool registered =
    Register({"sc", "query {}", ScQuery}) &&
    Register({"powershell",
              "Get-Service -Name {} -ErrorAction SilentlyContinue | Select-Object "
              "-ExpandProperty Name",
              ServiceNames});

}  // namespace
}  // namespace tv::platform::wincmd
