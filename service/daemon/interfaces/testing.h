// For tests and the benchmark: the two links of the laptop whose Windows output is captured in
// tests/interfaces/windows-two-adapters, as the system lists them.
#pragma once

#include <string>
#include <vector>

#include "daemon/util/interface_data.h"

namespace tv::interfaces::testing {

inline const std::string kCapturedTwoAdapters =
    std::string(TV_SOURCE_DIR) + "/tests/interfaces/windows-two-adapters";

inline std::vector<util::Interface> TwoLinks() {
  util::Interface eth, wifi;
  eth.Id = "enp0s31f6";
  eth.Name = "Ethernet 1";
  eth.Address = {"198.18.0.23"};
  eth.Net = "198.18.0.0";
  eth.Netmask = 24;
  eth.Mac = "00:15:5D:01:02:03";
  wifi.Id = "wlp0s20f3";
  wifi.Name = "Ethernet 2";
  wifi.Address = {"198.18.0.41"};
  wifi.Address6 = {"fe80::3ea6:f6ff:fe11:2233"};
  wifi.Net = "198.18.0.0";
  wifi.Netmask = 24;
  wifi.Mac = "3C:A6:F6:11:22:33";
  return {eth, wifi};
}

}  // namespace tv::interfaces::testing
