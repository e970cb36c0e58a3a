// The cloud record of the stored configuration: temporary cloud credentials (memory only) and
// the host of the cloud's IoT gateway.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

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

}  // namespace tv::aws
