// The three channel-isolation documents ("ng", "na", "be"), generated at build time by
// gen_isolation.py and embedded into the service.
#pragma once

#include <string_view>

namespace tv::wifiscan {

// The JSON document of table `name`; empty for an unknown name.
std::string_view IsolationDocument(std::string_view name);

}  // namespace tv::wifiscan
