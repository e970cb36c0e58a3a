/*
 * Drives the event plugin as pages do, through dispatched commands, with a hub whose deliver
 * function only appends to a list. Each test turns on the application's capabilities, sends
 * listen, unlisten and emit calls in the name of a window, and reads from the list who was reached
 * and with what. The list grows until a test clears it, so a count holds only for the emits since
 * the last clear.
 */
#include "plugins/event_hub.h"

#include <gtest/gtest.h>

namespace tivoran::shell {
namespace {

struct Delivered {
  std::string window;
  int64_t channel;
  Json message;
};

class EventHubTest : public ::testing::Test {
 protected:
  // The lambda holds `this` and touches delivered_ only when something is emitted, so it does no
  // harm that delivered_ is constructed after hub_.
  EventHubTest()
      : hub_([this](const std::string& w, int64_t c, const Json& m) {
          delivered_.push_back({w, c, m});
        }) {
    installEventPlugin(dispatcher_, hub_);
  }

  // Answers are collected through a reference to a local, so this works only for commands that
  // answer before dispatch returns. Exactly one answer is expected; none or two fail the test.
  Answer call(const std::string& window, const std::string& key, Json args) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(Invocation{key, std::move(args), false, window},
                         [&](Answer a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{} : answers[0];
  }

  EventHub hub_;
  Dispatcher dispatcher_;
  std::vector<Delivered> delivered_;
};

TEST_F(EventHubTest, EmitReachesEveryWindowEmitToOne) {
  dispatcher_.setCapabilities(&permissions::applicationCapabilities());
  Answer a = call("main", "plugin:event|listen", {{"event", "page-change"}, {"handler", 3}});
  ASSERT_TRUE(a.ok);
  const int64_t mainId = a.value.get<int64_t>();
  call("tray_window", "plugin:event|listen", {{"event", "page-change"}, {"handler", 7}});
  call("tray_window", "plugin:event|listen", {{"event", "signal-update"}, {"handler", 8}});

  // The sender is not left out: tray_window emits and its own listener on channel 7 is reached as
  // well as main's on channel 3. Main listened first and comes first in the list.
  EXPECT_TRUE(
      call("tray_window", "plugin:event|emit", {{"event", "page-change"}, {"payload", "lan"}}).ok);
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0].window, "main");
  EXPECT_EQ(delivered_[0].channel, 3);
  EXPECT_EQ(delivered_[0].message,
            (Json{{"event", "page-change"}, {"id", mainId}, {"payload", "lan"}}));
  EXPECT_EQ(delivered_[1].window, "tray_window");

  delivered_.clear();
  Json signal = {{"rssi", -51}, {"bssid", "AA:BB:CC:DD:EE:FF"}, {"ssid", "lab"}, {"timestamp", 1}};
  // The target may be an object with a label or, as in the next call, a plain window label. Main
  // has no listener for signal-update, so the second call adds nothing and the count stays 1.
  call("main", "plugin:event|emit_to",
       {{"target", {{"kind", "WebviewWindow"}, {"label", "tray_window"}}},
        {"event", "signal-update"},
        {"payload", signal}});
  call("main", "plugin:event|emit_to", {{"target", "main"}, {"event", "signal-update"}});
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].channel, 8);
  EXPECT_EQ(delivered_[0].message["payload"], signal);

  // A window drops only its own listeners; a reload drops them all.
  delivered_.clear();
  // The id is valid but belongs to main, so the call from tray_window removes nothing and the emit
  // below still reaches two listeners.
  call("tray_window", "plugin:event|unlisten", {{"event", "page-change"}, {"eventId", mainId}});
  hub_.emitAll("page-change", "");
  EXPECT_EQ(delivered_.size(), 2u);
  delivered_.clear();
  EXPECT_TRUE(hub_.hasListener("main", "page-change"));
  call("main", "plugin:event|unlisten", {{"event", "page-change"}, {"eventId", mainId}});
  EXPECT_FALSE(hub_.hasListener("main", "page-change"));
  EXPECT_TRUE(hub_.hasListener("tray_window", "page-change"));
  // Takes both of tray_window's listeners, page-change and signal-update, so neither of the last
  // two emits delivers.
  hub_.dropWindow("tray_window");
  EXPECT_FALSE(hub_.hasListener("tray_window", "page-change"));
  hub_.emitAll("page-change", "");
  hub_.emitAll("signal-update", "");
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(EventHubTest, BadArguments) {
  dispatcher_.setCapabilities(&permissions::applicationCapabilities());
  // Starts with the backtick that closes the command's name in the full message.
  const std::string nameError =
      "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "a b"}}).value,
            "invalid args `event` for command `plugin:event|emit" + nameError);
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", ""}, {"handler", 1}}).value,
            "invalid args `event` for command `plugin:event|listen" + nameError);
  // A number written as text is refused, not converted.
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "x"}, {"handler", "1"}}).value,
            "invalid args `handler` for command `plugin:event|listen`: invalid type: string "
            "\"1\", expected i64");
  EXPECT_EQ(call("main", "plugin:event|emit_to", {{"target", 5}, {"event", "x"}}).value,
            "invalid args `target` for command `plugin:event|emit_to`: expected a window label");
  EXPECT_TRUE(validEventName("deep-link://new-url"));
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace tivoran::shell
