/*
 * Builds the tray's menus, picks its icon image, places the pop-up and registers the command
 * handlers that tie these to the host. A handler calls one of the plain functions here, hands the
 * outcome to TrayHost and replies with null. Titles set through titledMenu stay in SharedData and
 * carry over to its next call, while storeMenu reads only the store and uses the default quit
 * title. kPageItems gives both the order of the page items and the ids that menuRequest accepts as
 * pages.
 */
#include "commands/tray_commands.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace tivoran::shell {
namespace {

// Both views point at string literals, so the table owns nothing; titledMenu copies them into
// strings for the menu.
struct PageItem {
  std::string_view id;
  std::string_view title;
};
// The page items in the menu's order, with their default titles.
constexpr std::array<PageItem, 6> kPageItems = {{{"speed", "Speed"},
                                                 {"signal", "Signal"},
                                                 {"scan", "Scan"},
                                                 {"discovery", "Discovery"},
                                                 {"wayspan", "Wayspan"},
                                                 {"settings", "Settings"}}};

// A default entry has an empty id, which is what MenuEntry::separator() tests.
const MenuEntry kSeparator{};

}  // namespace

TrayImage trayImageFor(std::string_view theme, bool vpnConnected) {
  // Exact: "Dark" is not the dark theme.
  const bool dark = theme == "dark";
  // The image names the shade of the glyph, not of the theme: "dark" with the VPN up gives
  // LightConnected, and other theme texts, the empty one included, give DarkConnected.
  if (vpnConnected) return dark ? TrayImage::LightConnected : TrayImage::DarkConnected;
  return dark ? TrayImage::Light : TrayImage::Dark;
}

std::string_view trayImageResource(TrayImage image) {
  switch (image) {
    case TrayImage::Dark:
      return ":/tivoran/tray/tray-dark.png";
    case TrayImage::Light:
      return ":/tivoran/tray/tray-light.png";
    case TrayImage::DarkConnected:
      return ":/tivoran/tray/tray-dark-connected.png";
    case TrayImage::LightConnected:
      return ":/tivoran/tray/tray-light-connected.png";
  }
  // Reached only by a value outside the four enumerators, since each of them returns above.
  return {};
}

TrayMenu titledMenu(SharedData& shared, const std::string& itemId, const std::string& title) {
  return shared.withTitles([&](SharedData::Titles& titles) {
    // Gives an item's text and stores the new title on the way when the id is the one being
    // changed. Writing happens only for ids the menu asks for, so an unknown itemId leaves the
    // titles untouched.
    auto pick = [&](std::string_view id, std::string_view fallback) {
      const std::string key(id);
      if (itemId == key) {
        // An empty title is stored too, and later calls then find the empty text instead of using
        // the fallback.
        titles[key] = title;
        return title;
      }
      auto it = titles.find(key);
      return it == titles.end() ? std::string(fallback) : it->second;
    };
    TrayMenu menu;
    for (const PageItem& item : kPageItems)
      menu.push_back({std::string(item.id), pick(item.id, item.title)});
    menu.push_back(kSeparator);
    menu.push_back({"quit", pick("quit", kQuitTitle)});
    // The console item is never stored: the next update drops it again.
    if (itemId == "connection" && !title.empty()) {
      // Inserting both entries at once keeps the console item above its separator, with "speed"
      // third.
      menu.insert(menu.begin(), {{"connection", title}, kSeparator});
    }
    return menu;
  });
}

TrayMenu storeMenu(const SharedData& shared) {
  TrayMenu menu;
  // With exceptions off, text that does not parse gives a discarded value, which is not an object,
  // so only the separator and the quit item follow.
  const Json store = Json::parse(shared.store(), nullptr, /*allow_exceptions=*/false);
  if (store.is_object()) {
    // The members in ascending byte order of their names.
    for (const auto& [name, value] : store.items()) {
      menu.push_back({name, value.is_string() ? value.get<std::string>() : name});
    }
  }
  menu.push_back(kSeparator);
  menu.push_back({"quit", std::string(kQuitTitle)});
  return menu;
}

std::optional<MenuRequest> menuRequest(std::string_view itemId) {
  if (itemId == "quit") return MenuRequest{"app-close-requested", ""};
  if (itemId == "connection") return MenuRequest{"connection", ""};
  // The pages name the discovery page "lan".
  if (itemId == "discovery") return MenuRequest{"page-change", "lan"};
  // "discovery" is in this table as well but has returned by now; if the loop came first, its
  // payload would be "discovery" and not "lan".
  for (const PageItem& item : kPageItems) {
    if (itemId == item.id) return MenuRequest{"page-change", std::string(itemId)};
  }
  return std::nullopt;
}

// A 22 by 30 icon at (1000, 1049) with a 430 by 440 window gives x = 1000 + 11 - 215 = 796 and y =
// 1049 - 440 = 609.
Point trayCentre(const Box& icon, int windowWidth, int windowHeight, const Box& screen) {
  // Halves round toward zero, as integer division does.
  Point p{icon.x + icon.width / 2 - windowWidth / 2, icon.y - windowHeight};
  // Zero still counts as room above. An icon at y = 2 gives 2 - 440 = -438, so the window opens at
  // 2 + 30 = 32.
  if (p.y < 0) p.y = icon.y + icon.height;
  // std::clamp needs a lower bound that is not above the upper one, which this test ensures. A
  // narrower screen, or an empty Box, leaves x as it is.
  if (screen.width >= windowWidth)
    p.x = std::clamp(p.x, screen.x, screen.x + screen.width - windowWidth);
  return p;
}

void installTrayCommands(Dispatcher& d, SharedData& shared, TrayHost& tray, std::ostream& err) {
  // The handlers keep these plain pointers, so the shared data, the tray and the stream must
  // outlive the registered commands.
  SharedData* s = &shared;
  TrayHost* t = &tray;
  std::ostream* e = &err;
  d.add("set_tray_icon",
        Command{Mode::Sync,
                {{"theme", ArgType::Text}, {"isWayspanConnected", ArgType::Boolean}},
                [t, e](const Invocation& inv, Reply reply) {
                  const TrayImage image =
                      trayImageFor(inv.args.at("theme").get<std::string>(),
                                   inv.args.at("isWayspanConnected").get<bool>());
                  // A failed image is reported on the stream only; the caller still gets a
                  // successful null.
                  if (std::string error = t->setImage(image); !error.empty())
                    *e << "Failed to set tray icon: " << error << std::endl;
                  reply(Answer::result(nullptr));
                }});
  d.add("set_default_tray_menu", Command{Mode::Sync, {}, [s, t](const Invocation&, Reply reply) {
                                           t->setMenu(storeMenu(*s));
                                           reply(Answer::result(nullptr));
                                         }});
  d.add("update_tray_menu_item_title",
        Command{Mode::Sync,
                {{"itemId", ArgType::Text}, {"title", ArgType::Text}},
                [s, t](const Invocation& inv, Reply reply) {
                  t->setMenu(titledMenu(*s, inv.args.at("itemId").get<std::string>(),
                                        inv.args.at("title").get<std::string>()));
                  reply(Answer::result(nullptr));
                }});
}

}  // namespace tivoran::shell
