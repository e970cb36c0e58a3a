/*
 * Runs the tray commands through a Dispatcher against a tray that only records, and calls
 * menuRequest and trayCentre directly. The fixture gives each of its tests a new SharedData, so
 * stored titles carry over only between calls within one test. The recorded images and menus pile
 * up in order, which lets a test read the latest with back() and count the calls by size. Menus
 * are flattened to strings before they are compared.
 */
#include "commands/tray_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_table.h"

namespace tivoran::shell {
namespace {

// An image is recorded even when failImages makes the call report an error, so the list counts
// attempts and not successes.
class RecordingTray final : public TrayHost {
 public:
  std::string setImage(TrayImage image) override {
    images.push_back(image);
    return failImages ? "cannot decode" : "";
  }
  void setMenu(const TrayMenu& menu) override { menus.push_back(menu); }
  std::vector<TrayImage> images;
  std::vector<TrayMenu> menus;
  bool failImages = false;
};

// The menu as "id:text" items and "-" separators, for short expectations.
std::vector<std::string> flat(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) out.push_back(e.separator() ? "-" : e.id + ":" + e.text);
  return out;
}

class TrayCommands : public ::testing::Test {
 protected:
  // The order matters: installTrayCommands replaces the tray commands' placeholders, so the
  // general table has to be installed before it.
  TrayCommands() {
    installCommands(dispatcher_, CommandContext{&shared_, &opener_, &err_, [] {}});
    installTrayCommands(dispatcher_, shared_, tray_, err_);
  }
  // The tray commands are Sync and are expected to reply before dispatch returns, so the answer
  // can go into a local captured by reference. If no reply comes, the test fails and gets an error
  // answer instead of reading an empty optional.
  Answer call(const std::string& command, Json args) {
    std::optional<Answer> answer;
    dispatcher_.dispatch(Invocation{command, std::move(args), false, "tray_window"},
                         [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer::error("no answer"));
  }

  // The handlers inside dispatcher_ point at shared_, tray_ and err_, so these live in the fixture
  // together with it.
  SharedData shared_;
  platform::RecordingUrlOpener opener_;
  std::ostringstream err_;
  Dispatcher dispatcher_;
  RecordingTray tray_;
};

TEST_F(TrayCommands, IconFollowsThemeAndVpn) {
  struct Case {
    std::string theme;
    bool connected;
    TrayImage image;
  };
  // Only the exact text "dark" picks a light glyph; "Dark", "DARK" and the empty text are handled
  // like "light".
  const Case cases[] = {
      {"light", false, TrayImage::Dark},         {"dark", false, TrayImage::Light},
      {"Dark", false, TrayImage::Dark},          {"", false, TrayImage::Dark},
      {"light", true, TrayImage::DarkConnected}, {"dark", true, TrayImage::LightConnected},
      {"DARK", true, TrayImage::DarkConnected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        call("set_tray_icon", {{"theme", c.theme}, {"isWayspanConnected", c.connected}}).value,
        Json());
    EXPECT_EQ(tray_.images.back(), c.image) << c.theme << c.connected;
  }
  // The command stays ok when the tray refuses the image. The stream then holds exactly one line,
  // which also shows that the successful calls above wrote nothing.
  tray_.failImages = true;
  EXPECT_TRUE(call("set_tray_icon", {{"theme", "dark"}, {"isWayspanConnected", false}}).ok);
  EXPECT_EQ(err_.str(), "Failed to set tray icon: cannot decode\n");
  // Argument errors in the table's order; nothing is set.
  const size_t before = tray_.images.size();
  // The second argument is wrong as well, a text where a boolean is declared, yet the error names
  // the missing "theme", which comes first in the command's argument list.
  EXPECT_EQ(call("set_tray_icon", {{"isWayspanConnected", "true"}}).value,
            Json("invalid args `theme` for command `set_tray_icon`: command set_tray_icon missing "
                 "required key theme"));
  EXPECT_EQ(tray_.images.size(), before);
}

// The steps build on each other: every call sees the titles stored by the calls before it, so
// their order is part of the test.
TEST_F(TrayCommands, TitledMenuKeepsTitlesButNotTheConsoleItem) {
  const std::vector<std::string> pages = {"speed:Speed",     "signal:Signal",
                                          "scan:Scan",       "discovery:Discovery",
                                          "wayspan:Wayspan", "settings:Settings"};
  // Compares the latest menu with the console part, if there is one, then the page items, a
  // separator and the quit item. `top` has to bring its own separator.
  auto expect = [&](std::vector<std::string> top, std::vector<std::string> items,
                    std::string quit) {
    std::vector<std::string> all = std::move(top);
    all.insert(all.end(), items.begin(), items.end());
    all.push_back("-");
    all.push_back("quit:" + quit);
    EXPECT_EQ(flat(tray_.menus.back()), all);
  };
  call("update_tray_menu_item_title", {{"itemId", "scan"}, {"title", "Scannen"}});
  auto renamed = pages;
  renamed[2] = "scan:Scannen";
  expect({}, renamed, "Exit Tivoran Desktop");
  call("update_tray_menu_item_title", {{"itemId", "connection"}, {"title", "Office console"}});
  expect({"connection:Office console", "-"}, renamed, "Exit Tivoran Desktop");
  // "Speed" is already the default, so the only visible change is that the console item from the
  // previous call is gone.
  call("update_tray_menu_item_title", {{"itemId", "speed"}, {"title", "Speed"}});
  expect({}, renamed, "Exit Tivoran Desktop");
  // An empty console title adds neither the item nor its separator.
  call("update_tray_menu_item_title", {{"itemId", "connection"}, {"title", ""}});
  expect({}, renamed, "Exit Tivoran Desktop");
  call("update_tray_menu_item_title", {{"itemId", "quit"}, {"title", "Beenden"}});
  expect({}, renamed, "Beenden");
  // An unknown id changes no title but still builds the menu.
  call("update_tray_menu_item_title", {{"itemId", "nothing"}, {"title", "x"}});
  expect({}, renamed, "Beenden");
  // Six calls gave six menus, so the empty console title and the unknown id reached the tray too.
  EXPECT_EQ(tray_.menus.size(), 6u);
  EXPECT_EQ(shared_.title("scan"), "Scannen");
}

TEST_F(TrayCommands, StoreMenuFromTheStoreObject) {
  call("set_default_tray_menu", Json::object());
  // Nothing has been put in the store by this test yet, and the menu already has its separator and
  // quit item.
  EXPECT_EQ(flat(tray_.menus.back()), (std::vector<std::string>{"-", "quit:Exit Tivoran Desktop"}));
  // In a raw string the escape reaches the JSON parser as written and becomes the bytes C3 A9,
  // which sort after "a" and "b". The number and the null show their member's name, while "b"
  // shows its string value.
  shared_.setStore(R"({"b":"B","a":1,"\u00e9":null})");
  call("set_default_tray_menu", Json::object());
  EXPECT_EQ(flat(tray_.menus.back()), (std::vector<std::string>{"a:a", "b:B", "\xc3\xa9:\xc3\xa9",
                                                                "-", "quit:Exit Tivoran Desktop"}));
  // Stored titles are not used here.
  shared_.setTitle("quit", "Beenden");
  // One text that does not parse and two valid JSON values that are not objects give the same bare
  // menu.
  for (const char* store : {"not json", "[1,2]", "\"text\""}) {
    shared_.setStore(store);
    call("set_default_tray_menu", Json::object());
    EXPECT_EQ(flat(tray_.menus.back()),
              (std::vector<std::string>{"-", "quit:Exit Tivoran Desktop"}))
        << store;
  }
}

TEST(TrayMenu, ChosenItemsAskTheMainWindowAsThePopupDoes) {
  struct Case {
    std::string id;
    std::optional<std::pair<std::string, Json>> want;
  };
  // "lan" is the payload sent for "discovery" and not a menu id itself, so asking for it gives
  // nothing.
  const Case cases[] = {
      {"speed", {{"page-change", "speed"}}},
      {"signal", {{"page-change", "signal"}}},
      {"scan", {{"page-change", "scan"}}},
      {"discovery", {{"page-change", "lan"}}},
      {"wayspan", {{"page-change", "wayspan"}}},
      {"settings", {{"page-change", "settings"}}},
      {"quit", {{"app-close-requested", ""}}},
      {"connection", {{"connection", ""}}},
      {"lan", std::nullopt},
      {"theme", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = menuRequest(c.id);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.id;
    // The assertion above has made sure that both optionals are set or both are empty, so this
    // test also guards c.want.
    if (r) {
      EXPECT_EQ(r->event, c.want->first);
      EXPECT_EQ(r->payload, c.want->second);
    }
  }
}

TEST(TrayMenu, PopupCentredOverTheIcon) {
  const Box screen{0, 0, 1920, 1080};
  struct Case {
    Box icon;
    Point want;
  };
  // The first icon gives x = 1897 + 11 - 215 = 1693, which is cut to 1920 - 430 = 1490. The last
  // two differ by one pixel: 440 - 440 = 0 still fits above, while 439 gives -1 and opens below at
  // 439 + 30 = 469.
  const Case cases[] = {
      {{1897, 1049, 22, 30}, {1490, 609}},  // bottom right: above the icon, on the screen
      {{1000, 2, 22, 30}, {796, 32}},       // top: below it
      {{0, 1049, 22, 30}, {0, 609}},        // left end: kept on the screen
      {{1000, 440, 23, 30}, {796, 0}},      // exactly room above
      {{1000, 439, 23, 30}, {796, 469}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trayCentre(c.icon, 430, 440, screen), c.want) << c.icon.x << "," << c.icon.y;
  }
  // Halves toward zero: icon 23 wide, window 431 wide.
  EXPECT_EQ(trayCentre({1000, 1049, 23, 30}, 431, 440, screen).x, 1000 + 11 - 215);
  // No screen known: only the icon decides.
  EXPECT_EQ(trayCentre({0, 1049, 22, 30}, 430, 440, Box{}).x, -204);
}

}  // namespace
}  // namespace tivoran::shell
