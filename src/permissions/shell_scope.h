// The shell scope: the named commands that window "main" may run. The program and every
// fixed argument come from the entry; the page supplies only the validated positions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tivoran::permissions {

struct ShellArg {
  std::string fixed;                                // the value, when not validated
  std::function<bool(std::string_view)> validator;  // set for a position the page fills
};

struct ShellEntry {
  std::string name;
  std::string program;
  std::vector<ShellArg> args;
};

// A command ready to start: the program and its argument vector.
struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
};

class ShellScope {
 public:
  explicit ShellScope(std::vector<ShellEntry> entries) : entries_(std::move(entries)) {}

  // The nine entries of the application. `downloads` is the user's Downloads folder, in
  // which alone an update package may be installed from.
  static ShellScope application(std::string downloads);

  // Resolves a run of `name` with the page's arguments: the command, or the error text.
  // Fixed positions take the entry's value whatever the page passed there; a validated
  // position takes the page's value, which must pass; more arguments than the entry has
  // fail the call.
  std::variant<ShellCommand, std::string> resolve(std::string_view name,
                                                  const std::vector<std::string>& args) const;

 private:
  std::vector<ShellEntry> entries_;
};

// The framework's refusal of a program that no entry of the window's scope names.
std::string programNotAllowed(std::string_view name);

// The validators, exposed for their tests.
bool validPingTarget(std::string_view target);
bool validUpdatePackagePath(std::string_view path, std::string_view downloads);

}  // namespace tivoran::permissions
