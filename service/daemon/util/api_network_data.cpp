/*
 * Caches the devices found on the local network together with the gateway they were fetched for
 * and the time of the last fetch. Callers ask NeedDataRefetch and then start GetNetworkData, which
 * works in the background; the getters return copies of what is stored at that moment. One mutex
 * guards the stored values and is not held while the fetch runs.
 */
#include "daemon/util/api_network_data.h"

#include <chrono>

#include "daemon/util/util.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::util {
namespace {

int64_t UnixSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<ApiNetworkData> ApiNetworkData::Create(Clock& clock, Fetch fetch) {
  if (!fetch) fetch = [](const std::string& gw) { return FetchVarnoData(gw); };
  return std::shared_ptr<ApiNetworkData>(new ApiNetworkData(clock, std::move(fetch)));
}

ApiNetworkData::ApiNetworkData(Clock& clock, Fetch fetch)
    : clock_(clock), fetch_(std::move(fetch)) {}

bool ApiNetworkData::IsTTLExpiredLocked() const {
  // An empty list is retried after five minutes, a filled one after an hour. With timestamp 1000
  // and no devices, the data expires at second 1301.
  int64_t ttl = data_.empty() ? 5 * 60 : 60 * 60;
  return UnixSeconds(clock_) > timestamp_ + ttl;
}

bool ApiNetworkData::IsTTLExpired() const {
  std::lock_guard l(mu_);
  return IsTTLExpiredLocked();
}

bool ApiNetworkData::NeedDataRefetch(const std::string& address) const {
  std::lock_guard l(mu_);
  // A timestamp of 0 means that no fetch has finished yet.
  return timestamp_ == 0 || IsTTLExpiredLocked() || address != defaultGw_;
}

void ApiNetworkData::GetNetworkData(const std::string& address) {
  discovery::logger::Logger().Info("Fetching new network data");
  {
    std::lock_guard l(mu_);
    defaultGw_ = address;
  }
  // The task holds a shared pointer to this object, so it stays alive until the fetch ends even if
  // the caller lets go of it.
  fetches_.Go([self = shared_from_this(), address] {
    std::string probe_base = address;
    // Lowered so that the fetch, which probes one above, lands on the .1 address itself.
    uint8_t a[4];
    if (address.size() >= 2 && address.compare(address.size() - 2, 2, ".1") == 0 &&
        ParseIPv4(address, a)) {
      a[3] = static_cast<uint8_t>(a[3] - 1);
      probe_base = IPv4Text(a);
    }
    auto devices = self->fetch_(probe_base);
    if (!devices.empty())
      discovery::logger::Logger().Infof("Got %d network devices \n", devices.size());
    std::lock_guard l(self->mu_);
    // An empty result keeps the earlier devices, but the timestamp below still moves on, so the
    // lifetime starts again.
    if (!devices.empty()) self->data_ = std::move(devices);
    self->timestamp_ = UnixSeconds(self->clock_);
  });
}

std::vector<discovery::utils::DiscoveredDevice> ApiNetworkData::Data() const {
  std::lock_guard l(mu_);
  return data_;
}

int64_t ApiNetworkData::Timestamp() const {
  std::lock_guard l(mu_);
  return timestamp_;
}

std::string ApiNetworkData::DefaultGw() const {
  std::lock_guard l(mu_);
  return defaultGw_;
}

std::string ApiNetworkData::DefaultBssid() const {
  std::lock_guard l(mu_);
  return defaultBssid_;
}

void ApiNetworkData::SetDefaultBssid(std::string bssid) {
  std::lock_guard l(mu_);
  defaultBssid_ = std::move(bssid);
}

void ApiNetworkData::WaitFetches() {
  fetches_.Wait();
}

}  // namespace tv::util
