// What the VPN's cloud side reads from outside: the framed, zlib-compressed reply of the
// console's secret exchange over MQTT, and the JSON answers of the cloud access service and
// the cloud configuration document. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/wayspan/account.h"
#include "daemon/wayspan/frames.h"
#include "daemon/wayspan/signalling.h"
#include "fuzz_kit.h"

using tv::fuzz::ReadBack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace ws = tv::wayspan;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0:
      (void)ws::SecretFromReply(rest);
      break;
    case 1:
      if (auto inflated = ws::Inflate(rest))
        tv::fuzz::Require(inflated->size() <= ws::kMaxInflated, "inflated past the bound");
      break;
    case 2:
      ReadBack<ws::InitialResponse>(rest);
      break;
    case 3:
      ReadBack<ws::AccessResponse>(rest);
      break;
    case 4:
      ReadBack<ws::IceConfigResponse>(rest);
      break;
    case 5:
      ReadBack<ws::ConnectResponse>(rest);
      break;
    case 6:
      ReadBack<ws::CRVNConfig>(rest);
      break;
    default:
      ReadBack<ws::VarnoCloudAccess>(rest);
      break;
  }
  return 0;
}
