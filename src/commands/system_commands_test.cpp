// The OS, application, process and dialog commands as the pages call them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "commands/command_table.h"
#include "commands/dialog_commands.h"
#include "commands/os_commands.h"

namespace tivoran::shell {
namespace {

// Stands in for the user: it records each dialog and keeps the callback, so a test decides when
// and with which button the dialog is answered.
class FakeDialogs final : public DialogHost {
 public:
  void message(const MessageDialog& d, std::function<void(std::string)> chosen) override {
    shown.push_back(d);
    pending = std::move(chosen);
  }
  std::vector<MessageDialog> shown;
  // Holds the callback of the latest dialog and is empty until one is shown, so call it after
  // checking `shown`.
  std::function<void(std::string)> pending;
};

// Installs the commands with recorders in place of real effects, so exit and restart can be called
// without ending the test program.
class SystemCommandsTest : public ::testing::Test {
 protected:
  SystemCommandsTest() {
    // This callback and exitWith below write to the same list, so a 0 in exits_ does not tell
    // which of them ran.
    CommandContext ctx(&shared_, &opener_, &err_, [this] { exits_.push_back(0); });
    ctx.exitWith = [this](int code) { exits_.push_back(code); };
    ctx.restart = [this] {
      ++restarts_;
      // An empty text means that the restart went ahead; any other text is the reason it failed
      // and becomes the error answer.
      return restartError_;
    };
    // Fixed values, so the expected answers do not depend on the machine that runs the test.
    ctx.osFacts = [] { return OsFacts{"aarch64", "6.1.0-18-arm64", "lab-pc", "de-DE"}; };
    installCommands(d_, ctx);
    // The dialog commands need a host and are installed separately from the table.
    installDialogCommands(d_, dialogs_);
  }

  std::optional<Answer> call(const std::string& command, Json args = Json::object(),
                             const std::string& window = "main") {
    // Stays empty when the command gives no answer before dispatch returns. The callback refers to
    // this local, so a command that answers later must not go through this helper; the dialog test
    // dispatches its valid message itself for that reason.
    std::optional<Answer> out;
    d_.dispatch(Invocation{command, std::move(args), false, window},
                [&](Answer a) { out = std::move(a); });
    return out;
  }

  SharedData shared_;
  platform::RecordingUrlOpener opener_;
  std::ostringstream err_;
  FakeDialogs dialogs_;
  Dispatcher d_;
  std::vector<int> exits_;
  int restarts_ = 0;
  std::string restartError_;
};

TEST_F(SystemCommandsTest, OsAnswersAsTheWindowsBuildWithThisMachinesFacts) {
  const std::map<std::string, Json> expected = {
      {"platform", "windows"},  {"os_type", "windows"}, {"family", "windows"},
      {"exe_extension", "exe"}, {"arch", "aarch64"},    {"version", "6.1.0-18-arm64"},
      {"hostname", "lab-pc"},   {"locale", "de-DE"},
  };
  for (const auto& [command, value] : expected) {
    // The answers must be the same in both windows.
    for (const char* window : {"main", "tray_window"}) {
      auto a = call("plugin:os|" + command, Json::object(), window);
      ASSERT_TRUE(a && a->ok) << command;
      EXPECT_EQ(a->value, value) << command;
    }
  }
  EXPECT_EQ(call("plugin:app|version")->value, "1.3.0");
}

TEST(OsFacts, MachineNamesAndLocales) {
  // "riscv64" matches no rule and has to come through unchanged.
  for (auto [machine, arch] : std::map<std::string, std::string>{{"x86_64", "x86_64"},
                                                                 {"amd64", "x86_64"},
                                                                 {"aarch64", "aarch64"},
                                                                 {"arm64", "aarch64"},
                                                                 {"i686", "x86"},
                                                                 {"armv7l", "arm"},
                                                                 {"riscv64", "riscv64"}}) {
    EXPECT_EQ(archName(machine), arch) << machine;
  }
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> tag;
  };
  // The cases fix the order of the variables: LC_ALL wins over LANG, and an empty LC_MESSAGES is
  // skipped in favour of LANG. "POSIX" in LC_ALL ends the search although LANG names a language.
  // "C.UTF-8" counts as "C" because the part from the dot on is cut off first.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "ja_JP.eucJP"}}, "ja-JP"},
      {{{"LANG", "fr_FR@euro"}, {"LC_MESSAGES", ""}}, "fr-FR"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Keeps unset apart from empty: a missing name gives nullopt, while a name set to "" gives an
    // empty text.
    platform::Getenv env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(localeTag(env), c.tag);
  }
  // This machine's: a name the update check can put in a package name.
  OsFacts here = machineFacts(platform::processEnvironment());
  EXPECT_FALSE(here.arch.empty());
  EXPECT_EQ(here.arch.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
            std::string::npos);
}

TEST_F(SystemCommandsTest, ProcessExitAndRestart) {
  // Exit gives no answer when it is carried out. Without a "code" it exits with 0, hence the 3 and
  // 0 expected below.
  EXPECT_FALSE(call("plugin:process|exit", {{"code", 3}}).has_value());
  EXPECT_FALSE(call("plugin:process|exit").has_value());
  EXPECT_EQ(exits_, (std::vector<int>{3, 0}));
  auto bad = call("plugin:process|exit", {{"code", "1"}});
  ASSERT_TRUE(bad && !bad->ok);
  // The text "1" is refused as a code and not converted, so no third exit is recorded.
  EXPECT_EQ(exits_.size(), 2u);

  // restartError_ is still empty here, so the restart goes ahead and, like exit, leaves the call
  // unanswered.
  EXPECT_FALSE(call("plugin:process|restart").has_value());
  restartError_ = "cannot restart: the program is not found";
  auto refused = call("plugin:process|restart");
  ASSERT_TRUE(refused && !refused->ok);
  EXPECT_EQ(refused->value, restartError_);
  // Both attempts reached the restart function; the second one failed inside it, not before.
  EXPECT_EQ(restarts_, 2);
}

TEST_F(SystemCommandsTest, MessageDialogAnswersTheChosenButton) {
  const Json update = {{"title", "A new version of Tivoran Desktop is available!"},
                       {"message", "Tivoran Desktop 1.4.0 is now available. \nWould you like..."},
                       {"kind", "info"},
                       {"buttons", "YesNo"}};
  // Lives in the test itself because the answer arrives after dispatch has returned, when the
  // button is chosen.
  std::optional<Answer> answer;
  d_.dispatch(Invocation{"plugin:dialog|message", update, false, "main"},
              [&](Answer a) { answer = std::move(a); });
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].title, "A new version of Tivoran Desktop is available!");
  EXPECT_EQ(dialogs_.shown[0].buttons, "YesNo");
  EXPECT_FALSE(answer.has_value());  // answered when the user chooses
  // Plays the user's click; the text passed here has to come back unchanged as the command's
  // answer.
  dialogs_.pending("Yes");
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value, "Yes");

  struct Case {
    Json args;
    std::string error;
  };
  // Each case breaks one thing: an unknown button set, an unknown kind, no message, or a message
  // that is not a text. The helper `call` can be used because refusals are answered at once,
  // without waiting for a button.
  const Case refused[] = {
      {{{"message", "m"}, {"buttons", "YesNoMaybe"}}, "unknown dialog buttons: YesNoMaybe"},
      {{{"message", "m"}, {"kind", "question"}}, "unknown dialog kind: question"},
      {{{"title", "t"}},
       "invalid args `message` for command `plugin:dialog|message`: command "
       "plugin:dialog|message missing required key message"},
      {{{"message", 1}},
       "invalid args `message` for command `plugin:dialog|message`: invalid type: integer `1`, "
       "expected a string"},
  };
  for (const Case& c : refused) {
    auto a = call("plugin:dialog|message", c.args);
    ASSERT_TRUE(a && !a->ok);
    EXPECT_EQ(a->value, c.error);
  }
  // Still the one dialog from the start of the test, so the checks ran before the host was asked
  // to show anything.
  EXPECT_EQ(dialogs_.shown.size(), 1u);  // nothing more was shown
  // The grants still come first.
  auto foreign = call("plugin:dialog|message", {{"message", "m"}}, "other");
  // The arguments are valid this time, so the window's name is what gets the call refused.
  ASSERT_TRUE(foreign && !foreign->ok);
}

}  // namespace
}  // namespace tivoran::shell
