// Request URLs below a base URL: the path is joined to the base's path as a segment (a base path
// stays as a prefix), and query parameters are merged into the base's own query, which is then
// written with its keys in alphabetical order and standard escaping.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kit/error.h"
#include "kit/strings.h"

namespace tv::speedtest::http {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

Result<std::string> JoinUrl(const std::string& base, const std::string& path,
                            const QueryParams& params = {});

using tv::QueryEscape;

}  // namespace tv::speedtest::http
