// Request Urls below a base URL: the path is joined to the base's path as a segment (a base path
// stays as a prefix), and query parameters are merged into the base's own query, which is then
// written with its keys in alphabetical order and standard escaping.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kit/error.h"
#include "kit/query.h"
#include "kit/strings.h"

namespace tv::speedtest::http {

using QueryParams = tv::QueryParams;

Result<std::string> JoinUrl(const std::string& base, const std::string& path,
                            const QueryParams& params = {});

// The host of an absolute URL; an error when the text does not parse as one.
Result<std::string> UrlHost(const std::string& url);

using tv::QueryEscape;

}  // namespace tv::speedtest::http
