// Runs the interface inventory once in the namespace it is started in and prints what it found
// as JSON, for the lab tests (the networking routes will answer the same):
//   interfaces_probe interfaces        GetInterfaceListFresh
//   interfaces_probe connected         GetConnectedInterfaceSignalInfoFreshCoalesced
//   interfaces_probe topology ADDRESS  GetDeviceInfoFromNetwork
//   interfaces_probe varno GATEWAY     FetchVarnoData
//   interfaces_probe dns               GetDnsLatencyMillis within 5 s
//   interfaces_probe wifigw            GetWifiDefaultGw
// The stand-ins are those of the build (the program is not installed beside the service).
#include <cstdio>
#include <string>

#include "daemon/interfaces/interfaces.h"
#include "daemon/util/varno_topology.h"
#include "io/command.h"
#include "kit/json.h"

int main(int argc, char** argv) {
  using namespace tv;
  util::SetStandInFolder(TV_WINCMD_DIR);
  std::string what = argc > 1 ? argv[1] : "";
  std::string out;
  if (what == "interfaces") {
    out = json::Encode(interfaces::GetInterfaceListFresh());
  } else if (what == "connected") {
    out = json::Encode(interfaces::GetConnectedInterfaceSignalInfoFreshCoalesced());
  } else if (what == "topology" && argc > 2) {
    auto info = interfaces::GetDeviceInfoFromNetwork(argv[2]);
    if (!info) {
      std::fprintf(stderr, "%s\n", info.error().Message().c_str());
      return 1;
    }
    out = json::Encode(*info);
  } else if (what == "varno" && argc > 2) {
    out = json::Encode(util::FetchVarnoData(argv[2]));
  } else if (what == "dns") {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    auto [ms, err] = interfaces::GetDnsLatencyMillis(ctx);
    cancel();
    if (err) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    out = std::to_string(ms);
  } else if (what == "wifigw") {
    out = interfaces::GetWifiDefaultGw().value_or("none");
  } else {
    std::fprintf(stderr,
                 "usage: interfaces_probe interfaces|connected|topology IP|varno GW|dns|wifigw\n");
    return 2;
  }
  std::printf("%s\n", out.c_str());
  return 0;
}
