/*
 * Drives the window commands through a Dispatcher that has the application's capabilities, with a
 * fake set of windows behind them. The fake refuses labels it does not hold and logs only the
 * operations it accepts, so the log shows which ones took effect and in what order.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <map>

namespace tivoran::shell {
namespace {

// Windows by label with their visibility, and the operations asked of them.
class FakeWindows final : public WindowHost {
 public:
  // The map keeps its labels sorted, which is why "main" comes before "tray_window" in the
  // expected list.
  std::map<std::string, bool> shown{{"main", false}, {"tray_window", true}};
  std::vector<std::string> asked;

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, _] : shown) out.push_back(label);
    return out;
  }
  bool isVisible(const std::string& label, bool& visible) const override {
    auto it = shown.find(label);
    if (it == shown.end()) return false;
    visible = it->second;
    return true;
  }
  bool requestAttention(const std::string& label) override { return record("attention", label); }
  bool unminimize(const std::string& label) override { return record("unminimize", label); }
  bool show(const std::string& label) override {
    // The label is checked first because shown[label] would otherwise add a window for an unknown
    // label.
    if (!record("show", label)) return false;
    shown[label] = true;
    return true;
  }
  bool setFocus(const std::string& label) override { return record("focus", label); }
  bool startDragging(const std::string& label) override { return record("drag", label); }

 private:
  // Visibility queries do not pass through here, so `asked` holds operations only.
  bool record(const std::string& what, const std::string& label) {
    if (!shown.count(label)) return false;
    asked.push_back(what + " " + label);
    return true;
  }
};

// Relies on the commands being Sync: `out` has to be filled by the time dispatch returns. `window`
// goes into the invocation and is separate from the label in args, so one window can ask about
// another.
Answer run(const Dispatcher& d, const std::string& command, Json args,
           const std::string& window = "main") {
  Answer out;
  d.dispatch(Invocation{"plugin:window|" + command, std::move(args), false, window},
             [&](Answer a) { out = std::move(a); });
  return out;
}

TEST(WindowCommandsTest, ListShowAndBringForward) {
  FakeWindows windows;
  Dispatcher d;
  d.setCapabilities(&permissions::applicationCapabilities());
  installWindowCommands(d, windows);

  EXPECT_EQ(run(d, "get_all_windows", Json::object()).value, Json({"main", "tray_window"}));
  EXPECT_EQ(run(d, "is_visible", {{"label", "tray_window"}}).value, Json(true));
  EXPECT_EQ(run(d, "is_visible", {{"label", "main"}}, "tray_window").value, Json(false));

  for (const char* c :
       {"request_user_attention", "unminimize", "show", "set_focus", "start_dragging"}) {
    Json args = {{"label", "main"}};
    // This command declares a second argument, "value", so the loop adds it for this one alone.
    if (std::string(c) == "request_user_attention") args["value"] = "informational";
    const Answer a = run(d, c, args);
    EXPECT_TRUE(a.ok) << c;
    EXPECT_TRUE(a.value.is_null()) << c;
  }
  EXPECT_EQ(windows.asked, (std::vector<std::string>{"attention main", "unminimize main",
                                                     "show main", "focus main", "drag main"}));
  // The "show" in the loop turned "main" from hidden to visible in the fake, and the query now
  // sees it.
  EXPECT_EQ(run(d, "is_visible", {{"label", "main"}}).value, Json(true));
}

TEST(WindowCommandsTest, UnknownWindowsAndBadArguments) {
  FakeWindows windows;
  Dispatcher d;
  d.setCapabilities(&permissions::applicationCapabilities());
  installWindowCommands(d, windows);
  // A pop-up that was destroyed is no longer a window.
  for (const char* c : {"is_visible", "unminimize", "show", "set_focus", "start_dragging"}) {
    const Answer a = run(d, c, {{"label", "gone"}});
    EXPECT_FALSE(a.ok) << c;
    EXPECT_EQ(a.value, Json(kWindowNotFound)) << c;
  }
  // With no label the answer is an argument error and not kWindowNotFound, so the two failures can
  // be told apart.
  const Answer missing = run(d, "show", Json::object());
  EXPECT_EQ(missing.value, Json("invalid args `label` for command `plugin:window|show`: command "
                                "plugin:window|show missing required key label"));
  // A number is not converted to text, so a label of 5 is refused.
  EXPECT_FALSE(run(d, "set_focus", {{"label", 5}}).ok);
  // Covers all the calls above: neither the unknown label nor the bad arguments led to a logged
  // operation.
  EXPECT_TRUE(windows.asked.empty());
}

}  // namespace
}  // namespace tivoran::shell
