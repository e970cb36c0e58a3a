// The application's compiled configuration: who the application is, its main window
// and the pages' content security policy. Nothing here changes while the shell runs.
#pragma once

#include <array>
#include <string_view>

namespace tivoran::config {

inline constexpr std::string_view kProductName = "Tivoran Desktop";
inline constexpr std::string_view kVersion = "1.3.0";
inline constexpr std::string_view kAuthors = "Tivoran Labs";
inline constexpr std::string_view kDescription = "Tivoran Desktop";
inline constexpr std::string_view kPackageName = "tivoran-desktop";
inline constexpr std::string_view kIdentifier = "com.tivoran.desktop";
// Folder of the shell's own data (window geometry, cached device icons).
inline constexpr std::string_view kDataFolderName = "com.tivoran.desktop";

// The persistent web profile shared by every window (local storage survives restarts).
inline constexpr std::string_view kProfileName = "tivoran-desktop";

// Pages are served from the embedded table under this scheme and host.
inline constexpr std::string_view kPageScheme = "tivoran";
inline constexpr std::string_view kPageHost = "localhost";

struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = kProductName;
  double width = 800.0;
  double height = 600.0;
  double minWidth = 1200.0;
  double minHeight = 720.0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fileDropEnabled = true;
  bool incognito = false;
  bool zoomHotkeys = false;
};
inline constexpr MainWindowConfig kMainWindow{};

// Content security policy of the pages, without the script directive: the page-table
// generator appends that one (script sources of the embedded table).
inline constexpr std::array<std::string_view, 4> kCspDirectives = {
    "style-src 'unsafe-inline' 'self'",
    "default-src 'self'",
    "img-src 'self' data: https: asset: http://asset.localhost",
    "connect-src ipc: http://ipc.localhost https://analytics.tivoran.example/api/event "
    "https://dns.tivoran.example",
};

// Used only when the pages are not embedded (development).
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

inline constexpr std::string_view kDeepLinkScheme = "tivoran-desktop-dl";

// Asset protocol scope: "$CACHE/<data folder>/**".
inline constexpr std::string_view kAssetScope = "$CACHE/com.tivoran.desktop/**";

}  // namespace tivoran::config
