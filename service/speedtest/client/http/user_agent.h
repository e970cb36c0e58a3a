#pragma once

#include <string>
#include <vector>

namespace tv::speedtest::http {

struct UserAgentPart {
  std::string Client;
  std::string Version;
};

// "client/version" per part, separated by one blank; empty for no parts.
std::string GetRestUserAgentHeader(const std::vector<UserAgentPart>& parts);

// The module's program name and version ("not_set" in the service) and the agent made of them.
extern const char* const BinaryName;
extern const char* const Version;
const std::string& DefaultUserAgent();

}  // namespace tv::speedtest::http
