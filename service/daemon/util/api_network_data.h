// The service's cache of the gateway console's device list, which the Wi-Fi scan uses to
// recognise the console's access points: refetched in the background when it is stale or asked
// for another gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/util/varno_topology.h"
#include "kit/clock.h"
#include "kit/waitgroup.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::util {

class ApiNetworkData : public std::enable_shared_from_this<ApiNetworkData> {
 public:
  using Fetch = std::function<std::vector<discovery::utils::DiscoveredDevice>(const std::string&)>;

  // `fetch` is FetchVarnoData unless a test gives another.
  static std::shared_ptr<ApiNetworkData> Create(Clock& clock = SystemClock(), Fetch fetch = {});

  // Expired: after 1 hour when the last fetch found devices, after 5 minutes when it did not.
  bool IsTTLExpired() const;
  // Never fetched, expired, or fetched for another address.
  bool NeedDataRefetch(const std::string& address) const;
  // Records the address and starts a background fetch for it; returns at once.
  void GetNetworkData(const std::string& address);

  std::vector<discovery::utils::DiscoveredDevice> Data() const;
  int64_t Timestamp() const;
  std::string DefaultGw() const;
  std::string DefaultBssid() const;
  void SetDefaultBssid(std::string bssid);

  // Waits until the background fetches started so far have ended (tests, and the stop).
  void WaitFetches();

 private:
  ApiNetworkData(Clock& clock, Fetch fetch);
  bool IsTTLExpiredLocked() const;

  Clock& clock_;
  Fetch fetch_;
  mutable std::mutex mu_;
  std::vector<discovery::utils::DiscoveredDevice> data_;
  int64_t timestamp_ = 0;  // Unix seconds when the last fetch ended; 0: never
  std::string defaultGw_;
  std::string defaultBssid_;
  WaitGroup fetches_;
};

}  // namespace tv::util
