// The framework's window commands that the main window's pages use on a window named by its
// label: whether it is shown, and bringing it to the front. The windows themselves live in
// the Qt shell behind `WindowHost`.
#pragma once

#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace tivoran::shell {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The labels of the windows that exist, in the order they were made.
  virtual std::vector<std::string> labels() const = 0;
  // Each answers false when no window has the label.
  virtual bool isVisible(const std::string& label, bool& visible) const = 0;
  virtual bool requestAttention(const std::string& label) = 0;
  virtual bool unminimize(const std::string& label) = 0;
  virtual bool show(const std::string& label) = 0;
  virtual bool setFocus(const std::string& label) = 0;
  // Hands the pointer to the window manager, which moves the window until the button is up.
  virtual bool startDragging(const std::string& label) = 0;
};

// The framework's answer for a label that names no window.
inline constexpr const char* kWindowNotFound = "window not found";

// "plugin:window|get_all_windows", "is_visible", "request_user_attention", "unminimize",
// "show", "set_focus" and "start_dragging".
void installWindowCommands(Dispatcher& dispatcher, WindowHost& host);

}  // namespace tivoran::shell
