// The tray's three commands (set_tray_icon, set_default_tray_menu,
// update_tray_menu_item_title), the menus they build, what a chosen menu item asks of the
// main window, and where the pop-up opens over the icon. The icon itself lives in the Qt
// shell behind `TrayHost`.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "shared_data.h"

namespace tivoran::shell {

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool separator() const { return id.empty(); }
  bool operator==(const MenuEntry&) const = default;
};
using TrayMenu = std::vector<MenuEntry>;

// A dark glyph for light themes, a light glyph for the dark theme, and the connected variant
// of each.
enum class TrayImage { Dark, Light, DarkConnected, LightConnected };
TrayImage trayImageFor(std::string_view theme, bool vpnConnected);
// The image's path in the shell's resources.
std::string_view trayImageResource(TrayImage image);

inline constexpr std::string_view kQuitTitle = "Exit Tivoran Desktop";

// update_tray_menu_item_title's menu: stores `title` under `itemId` (one of the six page
// items or "quit"), builds the page items, a separator and the quit item, with the console
// item ("connection") and a separator on top when that is the id and the title is not empty.
TrayMenu titledMenu(SharedData& shared, const std::string& itemId, const std::string& title);

// set_default_tray_menu's menu: an item per member of the store's JSON object (by name, the
// text of a string value or the name), a separator and the quit item.
TrayMenu storeMenu(const SharedData& shared);

// What choosing a menu item asks of the main window, as the pop-up's buttons ask it: an event
// and its payload. nullopt for ids that name nothing.
struct MenuRequest {
  std::string event;
  Json payload;
};
std::optional<MenuRequest> menuRequest(std::string_view itemId);

// The pop-up's top-left corner over the icon (all in physical pixels): centred on the icon,
// above it, or below it when there is no room above; moved sideways as far as needed to stay
// on the icon's screen (a tray at a screen's left or right end).
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
Point trayCentre(const Box& icon, int windowWidth, int windowHeight, const Box& screen);

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Shows the image; an error text when it cannot be decoded, empty on success.
  virtual std::string setImage(TrayImage image) = 0;
  // Replaces the icon's menu.
  virtual void setMenu(const TrayMenu& menu) = 0;
};

// Replaces the tray commands' placeholders with their bodies; `err` is the shell's standard
// error.
void installTrayCommands(Dispatcher& dispatcher, SharedData& shared, TrayHost& tray,
                         std::ostream& err);

}  // namespace tivoran::shell
