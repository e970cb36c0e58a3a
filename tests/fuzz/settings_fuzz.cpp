// The service's settings as it reads them from files beside it: an environment file (".env"),
// or the stored configuration "service.json", picked by the first byte. Any process that can
// write there hands the service these texts. A configuration that reads must save to a text
// that reads again to the same text, so a save never writes what the next start cannot load.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/config/config.h"
#include "daemon/util/dotenv.h"
#include "fuzz_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    (void)tv::util::ParseEnv(text);
    return 0;
  }
  tv::config::Config first;
  if (first.Unmarshal(text)) return 0;
  const std::string saved = first.Marshal();
  tv::config::Config second;
  tv::fuzz::Require(!second.Unmarshal(saved), "a saved configuration does not load");
  tv::fuzz::Require(second.Marshal() == saved, "a loaded configuration saves another text");
  return 0;
}
