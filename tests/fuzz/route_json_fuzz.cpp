// The JSON reader into the records of the API's routes (the Wi-Fi routes' rows have a reader of
// their own: wifiscan_fuzz). The first byte picks the record, the rest is the body. A body that
// reads must write back to a text that reads again to the same text: what the service stores or
// answers from a request is always readable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/general/crypto_handlers.h"
#include "daemon/secrets/routes.h"
#include "daemon/secrets/secrets.h"
#include "daemon/sso/sso_tokens.h"
#include "daemon/util/ping_target.h"
#include "daemon/wayspan/wayspan.h"
#include "fuzz_kit.h"
#include "kit/json.h"

using tv::fuzz::ReadBack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 10) {
    case 0:
      ReadBack<std::vector<tv::util::PingTarget>>(body, /*allow_trailing=*/true);
      break;
    case 1:
      ReadBack<tv::sso::SSOTokens>(body);
      break;
    case 2:
      ReadBack<tv::secrets::EncryptionRequest>(body);
      break;
    case 3:
      ReadBack<tv::general::DecryptBody>(body);
      break;
    case 4:
      ReadBack<tv::wayspan::WayspanOnRequest>(body);
      break;
    case 5:
      ReadBack<tv::wayspan::WayspanAddRequest>(body);
      break;
    case 6:
      ReadBack<tv::wayspan::WayspanDeleteRequest>(body);
      break;
    case 7:
      ReadBack<tv::wayspan::WayspanConnectionsRequest>(body);
      break;
    case 8:
      // The pages' log line: read, then written into the (dropped) log.
      (void)tv::api::writeLog(body);
      break;
    default:
      (void)tv::json::Parse(body);
      break;
  }
  return 0;
}
