// AWS Signature Version 4 with the account's temporary cloud credentials: the header form that
// signs the device-list request, and the query form (our own) that signs the broker address of
// the MQTT connection.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/aws/aws.h"
#include "io/https_client.h"
#include "kit/clock.h"
#include "kit/error.h"

namespace tv::wayspan {

inline constexpr std::string_view kAwsAlgorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kIotService = "iotdevicegateway";

// "20150830T123600Z" and "20150830" of a time, in UTC.
std::string AwsDateLong(TimePoint t);

// HMAC-SHA256 of `data` keyed with `key`, raw bytes.
std::string AwsHmac(std::string_view key, std::string_view data);
// The signing key: "AWS4" + secret over the date, then the region, the service, "aws4_request".
std::string AwsSignKey(std::string_view secretKey, std::string_view dateShort,
                       std::string_view region, std::string_view service);
// Lower-case hexadecimal SHA-256 of a text.
std::string AwsSha(std::string_view text);

// Name=value pairs in the given order, values escaped as query components, joined with "&".
std::string AwsQueryParams(const std::vector<std::pair<std::string, std::string>>& params);
// The canonical request of the broker address: "GET", "/mqtt", the query, "host:" + host, "",
// "host" and the SHA-256 of the empty text, one per line.
std::string AwsCanonicalRequest(std::string_view query, std::string_view host);
// The string to sign over that canonical request.
std::string AwsSignString(std::string_view query, std::string_view host, std::string_view dateLong,
                          std::string_view algorithm, std::string_view scope);

// The presigned broker address for MQTT over a secure WebSocket:
// "wss://<endpoint>/mqtt?<query>&X-Amz-Signature=<sig>&X-Amz-Security-Token=<token>", the
// session token added after signing. Never fails.
std::string AwsIotWsUrl(std::string_view endpoint, const aws::AWSCredentials& creds, TimePoint now);

// Signs `request` in header form for `service` at `now`: adds "X-Amz-Date", with a session
// token "X-Amz-Security-Token", then "Authorization". Every header the request already has,
// and its host, are signed. Fails on a URL it cannot read.
Error SignV4Header(https::Request& request, const aws::AWSCredentials& creds,
                   std::string_view service, TimePoint now);

}  // namespace tv::wayspan
