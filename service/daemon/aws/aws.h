// The cloud record of the stored configuration: temporary cloud credentials (memory only) and
// the host of the cloud's IoT gateway; and the records of the account's device list.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/location/location.h"
#include "kit/json.h"

namespace tv::aws {

// The answer of the credentials request. Every field empty counts as no credentials.
struct AWSCredentials {
  std::string IdentityId;
  std::string AccessKeyId;
  std::string SecretKey;
  std::string SessionToken;
  int64_t Expiration = 0;  // milliseconds since 1970
  std::string Region;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("identityId", &AWSCredentials::IdentityId),
                           Field("accessKeyId", &AWSCredentials::AccessKeyId),
                           Field("secretKey", &AWSCredentials::SecretKey),
                           Field("sessionToken", &AWSCredentials::SessionToken),
                           Field("expiration", &AWSCredentials::Expiration),
                           Field("region", &AWSCredentials::Region));
  }
  friend bool operator==(const AWSCredentials&, const AWSCredentials&) = default;
};

// Only IoTHost has a stored form: the credentials are never written to a file and a "Creds"
// member in one is not read.
struct AWS {
  AWSCredentials Creds;
  std::string IoTHost;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("IoTHost", &AWS::IoTHost));
  }
  friend bool operator==(const AWS&, const AWS&) = default;
};

// The account's device list, as the cloud access service answers it. Read only.
struct AWSHardware {
  std::string Shortname;  // the console model
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("shortname", &AWSHardware::Shortname));
  }
};

struct AWSFeatures {
  bool Wayspan = false;  // the console offers the VPN
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("wayspan", &AWSFeatures::Wayspan));
  }
};

struct AWSController {
  std::string Name;
  bool IsInstalled = false;
  bool IsRunning = false;
  bool IsConfigured = false;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("name", &AWSController::Name),
                           Field("isInstalled", &AWSController::IsInstalled),
                           Field("isRunning", &AWSController::IsRunning),
                           Field("isConfigured", &AWSController::IsConfigured));
  }
};

struct AWSReported {
  std::string Name;
  std::string Ip;
  AWSHardware Hardware;
  tv::location::Location Location;
  std::string State;  // "connected", "disconnected" or another value
  AWSFeatures Features;
  std::vector<AWSController> Controllers;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(
        Field("name", &AWSReported::Name), Field("ip", &AWSReported::Ip),
        Field("hardware", &AWSReported::Hardware), Field("location", &AWSReported::Location),
        Field("state", &AWSReported::State), Field("features", &AWSReported::Features),
        Field("controllers", &AWSReported::Controllers));
  }
};

struct AWSState {
  AWSReported Reported;
  static constexpr auto JsonFields() {
    return std::make_tuple(tv::json::Field("reported", &AWSState::Reported));
  }
};

struct AWSShadow {
  AWSState State;
  std::string DeviceId;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("state", &AWSShadow::State),
                           Field("deviceId", &AWSShadow::DeviceId));
  }
};

struct AWSDevice {
  AWSShadow Shadow;
  int64_t RegistrationTimestamp = 0;  // milliseconds since 1970
  bool Owner = false;                 // the signed-in user owns the console
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("shadow", &AWSDevice::Shadow),
                           Field("registrationTimestamp", &AWSDevice::RegistrationTimestamp),
                           Field("owner", &AWSDevice::Owner));
  }
};

}  // namespace tv::aws
