// What a handler of the /crypto and /sso routes answers; the API's routes turn it into their
// response.
#pragma once

#include <string>

namespace tv::general {

// An empty content type leaves the API's plain-text default.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type;
};

}  // namespace tv::general
