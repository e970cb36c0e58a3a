// Query texts of Urls ("a=1&b=x%20y"): form unescaping and the split into pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace tv {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// %XX escapes and '+' as a blank; a broken escape is an error naming it.
Result<std::string> QueryUnescape(std::string_view s);
// The pairs in order ("k" alone gives an empty value, empty items are skipped); the first
// broken escape is an error.
Result<QueryParams> ParseQuery(std::string_view q);

}  // namespace tv
