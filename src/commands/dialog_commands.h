// The dialog plugin's message box: the pages ask a question (the update offer) and get the
// label of the button the user chose. The box itself is the shell's (a Qt message box).
#pragma once

#include <functional>
#include <string>

#include "commands/dispatcher.h"

namespace tivoran::shell {

struct MessageDialog {
  std::string title;
  std::string message;
  std::string kind = "info";   // "info", "warning" or "error"
  std::string buttons = "Ok";  // "Ok", "OkCancel", "YesNo" or "YesNoCancel"
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Shows the box without blocking the caller; `chosen` gets the label of the chosen button
  // ("Ok", "Cancel", "Yes", "No"), or that of the escape button when the box is closed.
  virtual void message(const MessageDialog& dialog, std::function<void(std::string)> chosen) = 0;
};

// "plugin:dialog|message" {message, title?, kind?, buttons?}; answers the chosen button.
void installDialogCommands(Dispatcher& dispatcher, DialogHost& host);

}  // namespace tivoran::shell
