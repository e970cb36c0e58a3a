/*
 * Drives the installed command table through a dispatcher and pins down the exact answers a caller
 * gets, from argument errors and unknown names to stored text, url handling and exit. The fixture
 * connects the commands to a recording opener, an error stream and an exit counter, so a test
 * dispatches through one helper and then reads the side effects from those members. Two closing
 * tests need no fixture: one reads the default titles of the shared data, the other shows which
 * commands pass through the spawner.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "commands/open_url.h"

namespace tivoran::shell {
namespace {

// Googletest builds a new fixture object for each test, so the stored text, recorded urls, error
// output and exit count of one test never reach the next.
class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() {
    // The members declared further down are already constructed when this body runs, so their
    // addresses can be taken here. The context holds plain pointers and the exit callback captures
    // `this`, so the commands may only run while the fixture lives.
    installCommands(dispatcher_, CommandContext{&shared_, &opener_, &err_, [this] { ++exits_; }});
  }

  // Dispatches synchronously and returns the single answer, if any.
  std::optional<Answer> call(const std::string& command, Json args = Json::object(),
                             bool bytes = false) {
    std::optional<Answer> answer;
    int answers = 0;
    // The callback writes to locals by reference, so the answer must arrive before dispatch
    // returns; a later one would touch variables that are gone.
    dispatcher_.dispatch(Invocation{command, std::move(args), bytes, "main"}, [&](Answer a) {
      ++answers;
      answer = std::move(a);
    });
    // Zero answers must pass here because app_exit gives none; a caller that expects an answer
    // checks for it itself.
    EXPECT_LE(answers, 1);
    return answer;
  }

  SharedData shared_;
  platform::RecordingUrlOpener opener_;
  std::ostringstream err_;
  Dispatcher dispatcher_;
  int exits_ = 0;
};

// A failed ASSERT returns from this helper only. It guards the dereferences below, while the
// calling test goes on with its next case.
void expectError(const std::optional<Answer>& answer, const std::string& text) {
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json(text));
}

TEST_F(CommandTableTest, ArgumentErrors) {
  struct Case {
    std::string command;
    Json args;
    bool bytes;
    std::string error;
  };
  // Keys match by exact case, so `URL` counts as a missing `url`. The bytes case also has an empty
  // object, yet it must report the payload kind and not a missing key.
  const Case cases[] = {
      {"open_url", Json::object(), false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url",
       {{"url", 5}},
       false,
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"open_url",
       {{"url", nullptr}},
       false,
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url",
       {{"URL", "https://a.example"}},
       false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"update_store",
       {{"newValue", Json::array()}},
       false,
       "invalid args `newValue` for command `update_store`: invalid type: sequence, expected a "
       "string"},
      {"update_store", Json::object(), true,
       "invalid args `newValue` for command `update_store`: command update_store expected a value "
       "for key newValue but the IPC call used a bytes payload"},
      // The first failing key in table order is reported.
      {"set_tray_icon",
       {{"isWayspanConnected", "yes"}},
       false,
       "invalid args `theme` for command `set_tray_icon`: command set_tray_icon missing required "
       "key theme"},
      {"set_tray_icon",
       {{"theme", "dark"}, {"isWayspanConnected", "true"}},
       false,
       "invalid args `isWayspanConnected` for command `set_tray_icon`: invalid type: string "
       "\"true\", "
       "expected a boolean"},
      {"update_tray_menu_item_title",
       {{"itemId", "speed"}, {"title", 1.5}},
       false,
       "invalid args `title` for command `update_tray_menu_item_title`: invalid type: floating "
       "point "
       "`1.5`, expected a string"},
      {"scan_darwin_networks",
       {{"ssid", "x"}},
       false,
       "invalid args `mode` for command `scan_darwin_networks`: command scan_darwin_networks "
       "missing "
       "required key mode"},
      {"scan_darwin_networks",
       {{"mode", "scan"}, {"ssid", false}},
       false,
       "invalid args `ssid` for command `scan_darwin_networks`: invalid type: boolean `false`, "
       "expected "
       "a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    expectError(call(c.command, c.args, c.bytes), c.error);
  }
  // A rejected call must stop before the command's body, so after all the cases no url was opened
  // and the store still holds its initial empty text.
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(shared_.store(), "");
}

TEST_F(CommandTableTest, UnknownCommands) {
  // Names are compared whole: other case, a trailing space or an empty name finds nothing, and the
  // message repeats the name unchanged.
  for (std::string name : {"Get_store", "get_store ", "", "getStore", "app|version"}) {
    SCOPED_TRACE(name);
    expectError(call(name), "Command " + name + " not found");
  }
}

TEST_F(CommandTableTest, StoreKeepsAnyTextWhole) {
  auto first = call("get_store");
  ASSERT_TRUE(first && first->ok);
  EXPECT_EQ(first->value, Json(""));

  // The explicit length 10 (3 + 1 + 6 bytes) keeps the NUL and what follows; built from the bare
  // literal, the string would end after 3 bytes. The last, empty text shows that a stored value
  // can be replaced by nothing.
  for (const std::string& text : std::vector<std::string>{"{\"page\":\"speed\"}", "not json {",
                                                          std::string("nul\0inside", 10), ""}) {
    // The extra key shows that arguments the command does not declare are tolerated.
    auto set = call("update_store", {{"newValue", text}, {"ignored", 1}});
    ASSERT_TRUE(set && set->ok);
    EXPECT_TRUE(set->value.is_null());
    auto got = call("get_store");
    ASSERT_TRUE(got && got->ok);
    // Compared as a JSON string, so text that happens to be JSON must come back as text and not as
    // a parsed object.
    EXPECT_EQ(got->value, Json(text));
  }
}

TEST_F(CommandTableTest, OpenUrlHandsAllowedUrlsOverAsSent) {
  // Leading white space, Unicode kinds included, and the case of the scheme do not matter for the
  // decision.
  const std::string allowed[] = {
      "https://tivoran.example/help",
      "  \t\u00a0\u3000HTTPS://tivoran.example/",
      "\u2028Http://a.example",
      "MAILTO:support@tivoran.example",
      "tel:+100",
      "https://a.example/\"; touch /tmp/x; \"",
  };
  for (const std::string& url : allowed) {
    auto answer = call("open_url", {{"url", url}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
  }
  // Comparing the whole vectors checks count, order and bytes, so the leading white space and the
  // quotes in the last entry must arrive untouched.
  EXPECT_EQ(opener_.opened, std::vector<std::string>(std::begin(allowed), std::end(allowed)));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CommandTableTest, OpenUrlRefusesOtherSchemes) {
  // The scheme has to match from its first character to its last: a leading quote or a single
  // slash after `https:` is enough for a refusal.
  const std::string refused[] = {
      "ftp://a.example/file",    "file:///etc/passwd",    "javascript:alert(1)",
      "data:text/html,hi",       "\"https://a.example\"",
      "\u200bhttps://a.example",  // zero-width space is no white space
      "https:/a.example",        "ms-settings:network",   "",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    auto answer = call("open_url", {{"url", url}});
    // A refusal still answers ok with null, so the caller cannot tell it from an opened url; the
    // difference shows only in the error stream.
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
  }
  EXPECT_TRUE(opener_.opened.empty());
  std::string expected;
  // One fixed line per refused url, nine in all, without the url itself.
  for (size_t i = 0; i < std::size(refused); ++i)
    expected += "open_url: refused url with disallowed scheme\n";
  EXPECT_EQ(err_.str(), expected);
}

TEST_F(CommandTableTest, AppExitNeverAnswers) {
  // The fixture's exit callback just counts, so the process lives on and the test can see that no
  // answer came.
  EXPECT_FALSE(call("app_exit", {{"code", 3}}).has_value());
  EXPECT_EQ(exits_, 1);
}

TEST_F(CommandTableTest, LaterCommandsAnswerNotAvailable) {
  for (std::string name :
       {"check_connectivity", "has_wlan_interface", "get_windows_networks",
        "get_windows_networks_signal", "get_windows_connected_signal", "set_default_tray_menu"}) {
    expectError(call(name), notAvailable(name));
  }
  // These two commands have required arguments, which are checked before the body runs; without
  // them the answer would be a missing-key error instead.
  expectError(call("scan_darwin_networks", {{"mode", "scan"}}),
              notAvailable("scan_darwin_networks"));
  expectError(call("set_tray_icon", {{"theme", "dark"}, {"isWayspanConnected", true}}),
              notAvailable("set_tray_icon"));
}

TEST(SharedDataTest, DefaultTrayTitles) {
  SharedData data;
  EXPECT_EQ(data.title("speed"), "Speed");
  EXPECT_EQ(data.title("signal"), "Signal");
  EXPECT_EQ(data.title("scan"), "Scan");
  EXPECT_EQ(data.title("discovery"), "Discovery");
  EXPECT_EQ(data.title("wayspan"), "Wayspan");
  EXPECT_EQ(data.title("settings"), "Settings");
  EXPECT_EQ(data.store(), "");
}

TEST(DispatcherTest, AsyncBodiesRunThroughTheSpawner) {
  int spawned = 0;
  // This spawner counts the task and runs it inline, so both answers are there when dispatch
  // returns.
  Dispatcher d([&](std::function<void()> task) {
    ++spawned;
    task();
  });
  d.add("later",
        Command{Mode::Async, {}, [](const Invocation&, Reply r) { r(Answer::result(7)); }});
  d.add("now", Command{Mode::Sync, {}, [](const Invocation&, Reply r) { r(Answer::result(8)); }});
  Json got;
  d.dispatch(Invocation{"later", Json::object(), false, "main"}, [&](Answer a) { got = a.value; });
  EXPECT_EQ(got, 7);
  d.dispatch(Invocation{"now", Json::object(), false, "main"}, [&](Answer a) { got = a.value; });
  EXPECT_EQ(got, 8);
  // Two dispatches but one spawn: the sync body ran without the spawner.
  EXPECT_EQ(spawned, 1);
}

}  // namespace
}  // namespace tivoran::shell
