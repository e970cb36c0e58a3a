// The asset protocol's scope: the files the pages may load as pictures through
// "asset://localhost/" followed by the percent-encoded absolute path, only under the
// application's cache folder ("$CACHE/<data folder>/**").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "permissions/fs_scope.h"

namespace tivoran::permissions {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetHost = "localhost";

FsScope assetScope(const BaseFolders& bases, std::string_view dataFolder);

// The file a request path names (as sent: percent-encoded), checked against the scope with its
// links followed; nullopt when it is refused (outside, not UTF-8, not absolute).
std::optional<std::string> assetFile(std::string_view encodedPath, const FsScope& scope);

// The media type the answer carries, by the file's extension.
std::string_view assetMediaType(std::string_view path);

}  // namespace tivoran::permissions
