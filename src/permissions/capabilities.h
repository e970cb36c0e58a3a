// The grant list of the pages: which framework and plugin commands each window may invoke,
// and which scope narrows what a granted command may touch. Checked for every invocation of
// a "plugin:" key before the command runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tivoran::permissions {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayWindow = "tray_window";

enum class Scope {
  None,   // the command needs no scope
  Http,   // addresses the pages' HTTP client may fetch
  Shell,  // named shell commands the pages may run
  Fs,     // paths the pages may read and write
};

// One grant: a command key ("plugin:" + group + "|" + command), the windows that may invoke
// it, and the scope that comes with it.
struct Grant {
  std::string key;
  std::vector<std::string> windows;
  Scope scope = Scope::None;
};

// What the check found for one window and key.
struct Decision {
  bool granted = false;
  // The scopes of every grant of the key to the window. A shell command runs only when one
  // of them is Scope::Shell: a window granted "execute" without it can run no program.
  std::vector<Scope> scopes;

  bool has(Scope s) const;
};

class Capabilities {
 public:
  explicit Capabilities(std::vector<Grant> grants);

  Decision check(std::string_view window, std::string_view key) const;
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
};

// The application's compiled grant list: 142 keys in 16 groups, every key to both windows,
// and shell "execute" a second time with the shell scope to "main" only.
const Capabilities& applicationCapabilities();

// The framework's refusal of a key that is not granted to the window.
std::string notAllowed(std::string_view key, std::string_view window);

}  // namespace tivoran::permissions
