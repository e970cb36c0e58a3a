// "WireGuard/wg.exe" beside the service: wg, limited to the command lines the service runs and
// to the tunnels of this network namespace (wg finds wireguard-go's interfaces through one
// folder shared by every namespace). Like wireguard.exe it works only inside a lab namespace.
//
//   wg.exe show interfaces         the tunnel interfaces here, separated by blanks
//   wg.exe show NAME transfer      wg's byte counters of an interface here
//   wg.exe show                    wg's answer for each interface here
#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wireguard/lab_guard.h"
#include "platform/wireguard/process.h"

namespace {

using tv::platform::wireguard::ProcessResult;
using tv::platform::wireguard::RunProcess;

// An interface name of this namespace; never an option for wg.
bool Here(const std::string& name) {
  return !name.empty() && name[0] != '-' && name.size() < IFNAMSIZ &&
         if_nametoindex(name.c_str()) != 0;
}

std::vector<std::string> InterfacesHere() {
  std::vector<std::string> names;
  std::istringstream words(RunProcess({"wg", "show", "interfaces"}).out);
  for (std::string w; words >> w;)
    if (Here(w)) names.push_back(w);
  return names;
}

int Print(const ProcessResult& r) {
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  return r.exit_code < 0 ? 1 : r.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tv::Error e = tv::platform::wireguard::CheckInLab()) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  if (args.size() == 2 && args[0] == "show" && args[1] == "interfaces") {
    std::string line;
    for (const auto& n : InterfacesHere()) line += (line.empty() ? "" : " ") + n;
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (args.size() == 1 && args[0] == "show") {
    ProcessResult all{0, ""};
    for (const auto& n : InterfacesHere()) {
      ProcessResult one = RunProcess({"wg", "show", n});
      if (!all.out.empty()) all.out += "\n";
      all.out += one.out;
      if (one.exit_code != 0) all.exit_code = one.exit_code;
    }
    return Print(all);
  }
  if (args.size() == 3 && args[0] == "show" && args[2] == "transfer") {
    if (!Here(args[1])) {
      std::fprintf(stderr, "Unable to access interface: No such device\n");
      return 1;
    }
    return Print(RunProcess({"wg", "show", args[1], "transfer"}));
  }
  std::fprintf(stderr,
               "Usage: wg.exe show | show interfaces | show <interface> transfer\n"
               "Only these command lines are served here.\n");
  return 1;
}
