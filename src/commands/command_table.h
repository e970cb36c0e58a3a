// The fourteen named commands the pages may invoke, with their argument keys and modes.
#pragma once

#include <functional>
#include <iosfwd>

#include "commands/dispatcher.h"
#include "platform/url_opener.h"
#include "shared_data.h"

namespace tivoran::shell {

struct CommandContext {
  SharedData* shared = nullptr;
  platform::UrlOpener* opener = nullptr;
  std::ostream* err = nullptr;    // the shell's standard error
  std::function<void()> exitApp;  // closes the windows and the profile, exits with 0
};

// Fills the dispatcher with the whole table. Commands whose body arrives with a later
// part of the shell (service token, connectivity, Wi-Fi, tray) check their arguments
// and then answer a "not available" error.
void installCommands(Dispatcher& dispatcher, const CommandContext& context);

// The answer of a command whose body is not built in yet.
std::string notAvailable(const std::string& command);

}  // namespace tivoran::shell
