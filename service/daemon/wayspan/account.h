// The consoles of the signed-in user's account: temporary cloud credentials in exchange for the
// account's access token, the account's device list signed with them, its mapping to Console
// records, and the merge into the stored connections.
//
//   if (Error e = AwsFillConsoles(config, secrets)) ...   // stored connections unchanged
//
// Calls go to the cloud access service (TIVORAN_CLOUD_SERVER) and the cloud configuration
// document (TIVORAN_CLOUD_CONFIG_SERVER), each bounded by kCloudRequestLimit. Credentials are
// held in memory only (config.AWS.Creds) and never logged.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/aws/aws.h"
#include "daemon/config/config.h"
#include "daemon/secrets/secrets.h"
#include "kit/clock.h"
#include "kit/error.h"
#include "kit/json.h"

namespace tv::wayspan {

// The host of the cloud configuration document (TIVORAN_CLOUD_CONFIG_SERVER; a placeholder
// host when unset).
std::string CloudConfigURL();
// The bound of each credentials, device-list and configuration-document request.
inline constexpr Duration kCloudRequestLimit = std::chrono::seconds(30);
// Cached credentials are used until this long after their expiration time.
inline constexpr Duration kCredentialsGrace = std::chrono::seconds(30);

// The cloud configuration document.
struct IoT {
  std::string Host;
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("host", &IoT::Host));
  }
};
struct VarnoCloudAccess {
  IoT Iot;
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("iot", &VarnoCloudAccess::Iot));
  }
};
struct CRVNConfig {
  VarnoCloudAccess CloudAccess;
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("varnoCloudAccess", &CRVNConfig::CloudAccess));
  }
};

// Reusable cached credentials, or new ones for the account's access token (the new ones
// replace the cache). An answer outside 2xx is an error and keeps the cache.
Error AwsGetCredentials(config::Config& conf, const secrets::Secrets& secrets,
                        aws::AWSCredentials* out, const Clock& clock = SystemClock());

// The cloud's answer says the credentials a request was signed with are invalid or expired
// (the cloud forgot them, or they ran out before their stated expiry).
const Error& ErrCredentialsRejected();

// The account's devices; an empty list is an error. A refusal of the credentials holds
// ErrCredentialsRejected.
Result<std::vector<aws::AWSDevice>> AwsGetDevices(const aws::AWSCredentials& creds,
                                                  const Clock& clock = SystemClock());

std::string GetConsoleState(std::string_view reported);
config::Console Device2Console(const aws::AWSDevice& device);

// The account's consoles by device id (a later device with the same id wins). Credentials the
// cloud rejects are dropped from the cache and new ones are fetched, once.
Result<std::map<std::string, config::Console>> AwsGetConsoles(config::Config& conf,
                                                              const secrets::Secrets& secrets);

// Merges the account's consoles into the stored connections and saves: account connections
// the list no longer names go, new ones come in void, existing ones get the new Console and
// keep everything else. On a failure to get the list nothing changes. Takes ConnectionsMu.
Error AwsFillConsoles(config::Config& conf, const secrets::Secrets& secrets);

// The IoT gateway's host: the stored one when set, else the configuration document's.
Result<std::string> AwsGetIoTHost(config::Config& conf);

}  // namespace tv::wayspan
