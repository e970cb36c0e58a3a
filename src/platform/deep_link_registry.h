// The deep-link registry on an XDG desktop: writes our desktop entry into the user's
// applications folder and names it as the scheme's default handler in the user's
// mimeapps.list (both files replaced whole, atomically; every other line of mimeapps.list
// kept). The folders come from XDG_DATA_HOME and XDG_CONFIG_HOME, or their places under HOME.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"
#include "plugins/deep_link.h"

namespace tivoran::platform {

class XdgDeepLinkRegistry final : public shell::DeepLinkRegistry {
 public:
  // `program`: the executable that links start (this one's absolute path).
  XdgDeepLinkRegistry(std::vector<std::string> schemes, std::string program,
                      Getenv getenv = processEnvironment());

  // Registered when the user's default for the scheme is our entry and the entry starts
  // this executable, so a moved executable registers again at its next start.
  std::variant<bool, std::string> isRegistered(const std::string& scheme) override;
  std::string registerAll() override;

 private:
  std::vector<std::string> schemes_;
  std::string program_;
  Getenv getenv_;
};

}  // namespace tivoran::platform
