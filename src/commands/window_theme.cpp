/*
 * Registers one command that calls systemTheme anew for each request and replies with its text, or
 * with null when that is empty.
 */
#include "commands/window_theme.h"

namespace tivoran::shell {

void installWindowThemeCommand(Dispatcher& dispatcher, std::function<std::string()> systemTheme) {
  dispatcher.add(kWindowThemeCommand,
                 Command{Mode::Sync, {}, [systemTheme](const Invocation&, Reply reply) {
                           const std::string theme = systemTheme();
                           reply(Answer::result(theme.empty() ? Json(nullptr) : Json(theme)));
                         }});
}

}  // namespace tivoran::shell
