// The deep-link scheme's registration with the desktop, the XDG way: a desktop entry of
// ours in the user's applications folder that opens links of the scheme
// ("x-scheme-handler/<scheme>"), named as the default handler in the user's mimeapps.list.
// The texts are made and read here; platform/deep_link_registry.h writes the files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivoran::platform {

inline constexpr std::string_view kDesktopEntryName = "tivoran-desktop.desktop";

// The Exec value that starts `program` with the link as its one argument ("%u"). The path
// is quoted and escaped only where the desktop-entry rules ask for it (a plain path stays
// bare, as simple launchers split Exec at blanks). nullopt for a path that no Exec line can
// carry (control characters, not UTF-8).
std::optional<std::string> desktopExec(std::string_view program);

// The whole desktop entry: hidden from menus, opening links of every scheme given.
std::string desktopEntry(std::string_view exec, const std::vector<std::string>& schemes);

// The Exec value of a desktop entry's "[Desktop Entry]" group, as written.
std::optional<std::string> desktopEntryExec(std::string_view text);

// The first desktop entry named for `mimeType` in the "[Default Applications]" group.
std::optional<std::string> defaultHandler(std::string_view mimeapps, std::string_view mimeType);

// mimeapps.list with `desktopId` as the one default for `mimeType`; every other line kept.
std::string withDefaultHandler(std::string_view mimeapps, std::string_view mimeType,
                               std::string_view desktopId);

}  // namespace tivoran::platform
