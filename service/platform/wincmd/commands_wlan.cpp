// netsh wlan: the WLAN interface and the networks in range, from the Wi-Fi world.
#include "platform/wincmd/stand_in.h"
#include "platform/wincmd/windows_text.h"

namespace tv::platform::wincmd {
namespace {

// A world file that exists but cannot be read is a broken set-up, not a machine without Wi-Fi.
Output WithWorld(Context& context, Output (*format)(const tv::lab::wifi::World*)) {
  std::string error;
  const tv::lab::wifi::World* world = context.wifi(&error);
  if (!error.empty()) return {"", "wincmd: " + error + "\r\n", 1};
  return format(world);
}

Output ShowInterfaces(const Call&, Context& context) {
  return WithWorld(context, FormatNetshInterfaces);
}

Output ShowNetworks(const Call&, Context& context) {
  return WithWorld(context, FormatNetshNetworks);
}

// The service asks PowerShell to run netsh with UTF-8 output, so SSIDs arrive as UTF-8; the
// answer is netsh's own (a captured netsh output serves both lines).
Output ShowInterfacesUtf8(const Call&, Context& context) {
  return context.Dispatch("netsh", {"wlan", "show", "interfaces"});
}

const bool registered =
    Register({"netsh", "wlan show interfaces", ShowInterfaces}) &&
    Register({"netsh", "wlan show networks mode=Bssid", ShowNetworks}) &&
    Register({"powershell",
              "[Console]::OutputEncoding = [Text.UTF8Encoding]::UTF8; netsh wlan show interfaces",
              ShowInterfacesUtf8});

}  // namespace
}  // namespace tv::platform::wincmd
