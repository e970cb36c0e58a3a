/*
 * Formats User-Agent values from name and version pairs, and builds the module's default agent
 * from its own constants.
 */
#include "speedtest/client/http/user_agent.h"

#include "kit/format.h"

namespace tv::speedtest::http {

const char* const BinaryName = "not_set";
const char* const Version = "not_set";

std::string GetRestUserAgentHeader(const std::vector<UserAgentPart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p.Client + "/" + p.Version;
  }
  return out;
}

const std::string& DefaultUserAgent() {
  // Built once, on the first call; later calls return the same string,
  // "not_set-windows-amd64/not_set".
  static const std::string agent =
      GetRestUserAgentHeader({{Sprintf("%s-%s-%s", BinaryName, "windows", "amd64"), Version}});
  return agent;
}

}  // namespace tv::speedtest::http
