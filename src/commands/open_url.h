// The scheme check of open_url.
#pragma once

#include <string>
#include <string_view>

namespace tivoran::shell {

// True when the URL, after dropping leading Unicode white space and lower-casing ASCII
// letters, begins with "https://", "http://", "mailto:" or "tel:".
bool isAllowedUrl(std::string_view url);

// The shell plugin's default scope for opening a link: the whole text must match
// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" from its start (case-sensitive; a word
// character is an ASCII letter, digit or "_", or any letter beyond ASCII).
bool isOpenableLink(std::string_view url);

}  // namespace tivoran::shell
