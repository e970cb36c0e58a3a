// Prints the body the pages post to /wifi/scan for a Wi-Fi world: one row per access point in
// range (SSID, BSSID, RSSI, beacon elements), as the desktop shell's WLAN layer reads them.
//   wifi_rows WORLD.json [base64]
#include <cstdio>
#include <string>

#include "kit/base64.h"
#include "kit/json.h"
#include "platform/wifi/wifi_world.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wifi_rows WORLD.json [base64]\n");
    return 2;
  }
  std::string error;
  auto world = tv::lab::wifi::LoadWorld(argv[1], &error);
  if (!world) {
    std::fprintf(stderr, "wifi_rows: %s\n", error.c_str());
    return 1;
  }
  bool base64 = argc > 2 && std::string(argv[2]) == "base64";
  std::string out;
  tv::json::Writer w(out);
  w.BeginObject();
  w.Key("windows");
  w.BeginArray();
  for (const auto& ap : world->access_points) {
    auto elements = tv::lab::wifi::BeaconElements(ap);
    w.BeginObject();
    w.Key("ssid");
    w.String(ap.hidden ? "" : ap.ssid);
    w.Key("bss_id");
    w.String(ap.bssid);
    w.Key("rssi");
    w.Int(ap.rssi);
    w.Key("information_frame");
    if (base64) {
      w.String(tv::Base64Encode(std::string(elements.begin(), elements.end())));
    } else {
      w.BeginArray();
      for (uint8_t b : elements) w.Uint(b);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  std::printf("%s\n", out.c_str());
  return 0;
}
