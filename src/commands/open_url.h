// The scheme check of open_url.
#pragma once

#include <string>
#include <string_view>

namespace tivoran::shell {

// True when the URL, after dropping leading Unicode white space and lower-casing ASCII
// letters, begins with "https://", "http://", "mailto:" or "tel:".
bool isAllowedUrl(std::string_view url);

}  // namespace tivoran::shell
