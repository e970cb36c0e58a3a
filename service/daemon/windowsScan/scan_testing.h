// For tests and benchmarks: a machine whose netsh listings, default interface and gateway
// console are texts and records of the test's own, and a console-data cache that records its
// fetches instead of sending them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/util/api_network_data.h"
#include "daemon/windowsScan/analysis.h"
#include "kit/clock.h"

namespace tv::windowsscan::testing {

class FakeMachine {
 public:
  // netsh's network listing (none visible by default) and its failure.
  std::string networks =
      "\r\nInterface name : Wi-Fi \r\nThere are 0 networks currently visible. \r\n\r\n";
  Error networksError;
  // The connected network as "netsh wlan show interfaces" names it (empty: none).
  std::string connectedBssid;
  std::string connectedSsid;
  // The default interface's network and the Wi-Fi gateway.
  std::string net = "198.18.0.0";
  std::optional<std::string> wifiGateway = "198.18.1.1";
  // The console's "/proxy/" answer for the Wi-Fi gateway.
  Result<util::DeviceNetworkInfo> console = NewError("no console here");
  // The console's device list that a fetch finds.
  std::vector<discovery::utils::DiscoveredDevice> devices;

  FakeMachine() {
    cache_ = util::ApiNetworkData::Create(clock_, [this](const std::string& gw) {
      std::lock_guard l(mu_);
      fetches_.push_back(gw);
      return devices;
    });
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;
  ~FakeMachine() { cache_->WaitFetches(); }

  ScanSystem System() {
    ScanSystem s;
    s.run = [this](const std::vector<std::string>& words) {
      std::lock_guard l(mu_);
      commands_.push_back(words);
      if (words.size() > 3 && words[3] == "networks")
        return util::CommandResult{networksError ? "" : networks, "", networksError};
      std::string out = "\r\nThere is 1 interface on the system:\r\n\r\n    Name : Wi-Fi\r\n";
      if (!connectedSsid.empty()) out += "    SSID                   : " + connectedSsid + "\r\n";
      if (!connectedBssid.empty()) out += "    BSSID                  : " + connectedBssid + "\r\n";
      return util::CommandResult{out, "", {}};
    };
    s.defaultInterface = [this] {
      util::Interface i;
      i.Net = net;
      return i;
    };
    s.wifiDefaultGw = [this] { return wifiGateway; };
    s.deviceInfo = [this](const std::string&) { return console; };
    return s;
  }

  std::shared_ptr<util::ApiNetworkData> cache() const { return cache_; }
  FakeClock& clock() { return clock_; }
  std::vector<std::string> fetches() {
    cache_->WaitFetches();
    std::lock_guard l(mu_);
    return fetches_;
  }
  std::vector<std::vector<std::string>> commands() {
    std::lock_guard l(mu_);
    return commands_;
  }

 private:
  std::mutex mu_;
  FakeClock clock_;
  std::shared_ptr<util::ApiNetworkData> cache_;
  std::vector<std::string> fetches_;
  std::vector<std::vector<std::string>> commands_;
};

}  // namespace tv::windowsscan::testing
