// The fourteen named commands the pages may invoke, with their argument keys and modes.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "commands/daemon_handshake.h"
#include "commands/dispatcher.h"
#include "commands/fs_commands.h"
#include "commands/os_commands.h"
#include "permissions/fs_scope.h"
#include "permissions/shell_scope.h"
#include "platform/environment.h"
#include "platform/process_runner.h"
#include "platform/url_opener.h"
#include "shared_data.h"

namespace tivoran::shell {

struct CommandContext {
  CommandContext(SharedData* shared, platform::UrlOpener* opener, std::ostream* err,
                 std::function<void()> exitApp)
      : shared(shared), opener(opener), err(err), exitApp(std::move(exitApp)) {}

  SharedData* shared = nullptr;
  platform::UrlOpener* opener = nullptr;
  std::ostream* err = nullptr;    // the shell's standard error
  std::function<void()> exitApp;  // closes the windows and the profile, exits with 0
  platform::Getenv getenv = platform::processEnvironment();
  Delay delay;  // the waits between handshake attempts; empty: the worker sleeps
  // The scopes of the shell and file-system plugins; empty: this user's folders.
  std::shared_ptr<const permissions::ShellScope> shellScope;
  std::shared_ptr<const permissions::FsScope> fsScope;
  // The files the pages opened; the shell drops a window's when its pages go.
  std::shared_ptr<FileResources> files;
  // "plugin:process|exit" with the page's code; empty: exitApp's 0.
  std::function<void(int)> exitWith;
  // "plugin:process|restart": closes the windows and re-executes the shell with its
  // arguments; answers an error text when it cannot start at all, else never returns.
  std::function<std::string()> restart;
  // What the OS commands answer; empty: this machine's.
  std::function<OsFacts()> osFacts;
  // Runs a program of the shell scope; empty: the stand-in of that name in standIns, never one
  // found on PATH, with the runner's limits.
  std::function<std::variant<platform::ProcessOutput, std::string>(
      const permissions::ShellCommand&)>
      runProgram;
  // The folder of the Windows-command stand-ins; empty: "wincmd" beside the shell.
  std::string standIns;
};

// Fills the dispatcher with the whole table and a body for every granted plugin key.
// Commands whose body arrives with a later part of the shell (connectivity, Wi-Fi, tray,
// most plugins) check their arguments and then answer a "not available" error; the plugins
// that exist replace theirs with Dispatcher::add. Shell "execute" and the file-system
// commands that name a path check their scope first, so what they refuse is refused now.
void installCommands(Dispatcher& dispatcher, const CommandContext& context);

// The answer of a command whose body is not built in yet.
std::string notAvailable(const std::string& command);

}  // namespace tivoran::shell
