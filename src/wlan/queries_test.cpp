/*
 * Runs the query bodies against a fake WLAN API and compares whole answers, success flag included.
 * A test builds a System, adds interfaces, bends the fake into one state and calls the bodies
 * through get(). The table tests do this afresh for each case, so counters and printed lines
 * belong to one case. The last test feeds awkward SSIDs straight to the JSON builders.
 */
#include "wlan/queries.h"

#include <gtest/gtest.h>

#include "platform/wlan_fake.h"

namespace tivoran::wlan {
namespace {

using namespace platform;
using shell::Json;

// The letters among the hex digits make the expected texts pin upper-case BSSIDs, on which
// matching a connection to its scan row depends.
const MacAddress kAp = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const MacAddress kOther = {0x02, 0x74, 0x76, 0x41, 0x50, 0x02};

// Holds the fake and records what the bodies do through their callbacks. The callbacks capture
// this, so a System must outlive the WlanSystem it hands out.
struct System {
  std::shared_ptr<FakeWlanApi> api = std::make_shared<FakeWlanApi>();
  std::vector<std::string> printed;
  int waits = 0;

  // Each call makes a new handle slot over the same fake, so no slot is shared between two bodies,
  // while the fake's counts add up across them.
  WlanSystem get() {
    return {api, std::make_shared<WlanHandleSlot>(*api),
            [this](std::chrono::milliseconds) {
              // Returning at once with true lets the scan go on without the real wait.
              ++waits;
              return true;
            },
            [this](const std::string& line) { printed.push_back(line); }};
  }
};

// The fake's interface 1, connected to kAp ("Home", quality 60) and seeing two networks.
FakeWlanApi::Interface& connectedInterface(FakeWlanApi& api,
                                           const std::u16string& name = u"Wi-Fi") {
  auto& i = api.addInterface(1, kStateConnected, name);
  WlanConnection c;
  c.state = kStateConnected;
  c.association.ssid = dot11Ssid("Home");
  c.association.bssid = kAp;
  c.association.signalQuality = 60;
  i.connection = c;
  // Differs on purpose from the -61 in the scan row and from the -70 estimated from quality 60, so
  // an answer's RSSI shows which source it came from.
  i.rssi = -58;
  i.bssList = FakeWlanApi::bssList(
      {{"Home", kAp, -61, {0, 4, 'H', 'o', 'm', 'e'}}, {"", kOther, -80, {0, 0}}});
  return i;
}

// The value is compared as Json, so a text answer must match to the character, key order included.
// The dump in the message shows the error text when the flag is wrong.
void expectAnswer(const Answer& a, bool ok, const Json& value) {
  EXPECT_EQ(a.ok, ok) << a.value.dump();
  EXPECT_EQ(a.value, value);
}

TEST(WlanQueries, NetworksAround) {
  System s;
  connectedInterface(*s.api);
  expectAnswer(
      scanWlanNetworksBlocking(s.get()), true,
      R"([{"ssid":"Home","bss_id":"0A:1B:2C:3D:4E:5F","rssi":-61,)"
      R"("information_frame":[0,4,72,111,109,101]},)"
      R"({"ssid":null,"bss_id":"02:74:76:41:50:02","rssi":-80,"information_frame":[0,0]}])");
  expectAnswer(networksWithSignalBlocking(s.get()), true,
               R"([{"bssid":"0A:1B:2C:3D:4E:5F","rssi":-61,"ssid":"Home"},)"
               R"({"bssid":"02:74:76:41:50:02","rssi":-80,"ssid":""}])");
  // One wait for each of the two scans.
  EXPECT_EQ(s.waits, 2);
  // The scanning bodies never touch the shared slot, so whatever handles they open must be closed
  // again.
  EXPECT_EQ(s.api->openHandles(), 0u);
}

// Each state of the system, and what the two scanning commands answer in it.
TEST(WlanQueries, ScanFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeWlanApi&)> setup;
    Answer networks, signal;
  };
  // The two expectations differ where only the first command has a fixed code: 0x80342002 is
  // ERROR_WIFI_OFF for one and the decimal 2150899714 for the other. The quotes in the adapter
  // name appear unescaped, since error texts are plain text and not JSON.
  const Case cases[] = {
      {"no WLAN adapter", [](FakeWlanApi& a) { a.interfaces.clear(), a.adapters.clear(); },
       Answer::error("NO_WIFI_INTERFACES"), Answer::result("[]")},
      {"location permission denied", [](FakeWlanApi& a) { a.adaptersError = 0x80070005; },
       Answer::error("ERROR_LOCATION_PERMISSIONS"),
       Answer::error("Failed to query system interfaces: Win32Error(2147942405)")},
      {"listing fails with 5", [](FakeWlanApi& a) { a.enumError = 5; },
       Answer::error("Failed to query system interfaces: Win32Error(5)"),
       Answer::error("Failed to query system interfaces: Win32Error(5)")},
      {"radio off", [](FakeWlanApi& a) { a.interfaces[0].scanError = 0x80342002; },
       Answer::error("ERROR_WIFI_OFF"),
       Answer::error("Failed to scan networks: Win32Error(2150899714)")},
      {"radio off, other code", [](FakeWlanApi& a) { a.interfaces[0].scanError = 0x80342004; },
       Answer::error("ERROR_WIFI_OFF"),
       Answer::error("Failed to scan networks: Win32Error(2150899716)")},
      {"list fails", [](FakeWlanApi& a) { a.interfaces[0].bssListError = 21; },
       Answer::error("Failed to scan networks on interface 'Wi-Fi \"6E\"': Win32Error(21)"),
       Answer::error("Failed to scan networks: Win32Error(21)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System s;
    // The connected interface is added before setup runs, because several cases change
    // interfaces[0].
    connectedInterface(*s.api, u"Wi-Fi \"6E\"");
    c.setup(*s.api);
    expectAnswer(scanWlanNetworksBlocking(s.get()), c.networks.ok, c.networks.value);
    expectAnswer(networksWithSignalBlocking(s.get()), c.signal.ok, c.signal.value);
    EXPECT_EQ(s.api->openHandles(), 0u);
  }
}

// Only the first interface the system lists is scanned.
TEST(WlanQueries, ScansTheFirstInterfaceOnly) {
  System s;
  // Disconnected, yet listed ahead of the connected one: the choice goes by position, not by
  // state.
  auto& first = s.api->addInterface(3, kStateDisconnected, u"first");
  first.bssList = FakeWlanApi::bssList({{"Far", kOther, -85, {}}});
  connectedInterface(*s.api);
  expectAnswer(networksWithSignalBlocking(s.get()), true,
               R"([{"bssid":"02:74:76:41:50:02","rssi":-85,"ssid":"Far"}])");
  EXPECT_EQ(s.api->counts().scans, 1);
}

TEST(WlanQueries, ConnectedSignal) {
  struct Case {
    const char* name;
    std::function<void(FakeWlanApi&)> setup;
    Answer first, second;
    std::vector<std::string> printed;
  };
  // The three texts differ only in RSSI: -58 from the live connection, -61 from the matching scan
  // row, and -70 worked out as 60 / 2 - 100.
  const std::string live =
      R"({"bssid":"0A:1B:2C:3D:4E:5F","rssi":-58,"signal_quality":60,"ssid":"Home"})";
  const std::string fresh =
      R"({"bssid":"0A:1B:2C:3D:4E:5F","rssi":-61,"signal_quality":60,"ssid":"Home"})";
  const std::string estimate =
      R"({"bssid":"0A:1B:2C:3D:4E:5F","rssi":-70,"signal_quality":60,"ssid":"Home"})";
  // The two ways part when the connection query fails: the first skips the interface and answers
  // "{}", the second reports the code. In "not connected" only the listed state changes; the
  // connection data stays in the fake and must not be used.
  const Case cases[] = {
      {"connected", [](FakeWlanApi&) {}, Answer::result(live), Answer::result(fresh), {}},
      {"no adapter",
       [](FakeWlanApi& a) { a.interfaces.clear(), a.adapters.clear(); },
       Answer::result("{}"),
       Answer::result("{}"),
       {}},
      {"not connected",
       [](FakeWlanApi& a) { a.interfaces[0].info.state = kStateDisconnected; },
       Answer::result("{}"),
       Answer::result("{}"),
       {}},
      {"shared handle cannot open",
       [](FakeWlanApi& a) { a.openError = 1062; },
       Answer::error("Failed to initialize WLAN: WlanOpenHandle failed: 1062"),
       Answer::error("Failed to query system interfaces: Win32Error(1062)"),
       {}},
      {"listing fails",
       [](FakeWlanApi& a) { a.enumError = 1062; },
       Answer::error("Failed to get interface list: WlanEnumInterfaces failed: 1062"),
       Answer::error("Failed to query system interfaces: Win32Error(1062)"),
       {}},
      {"connection query fails",
       [](FakeWlanApi& a) { a.interfaces[0].connectionError = 5; },
       Answer::result("{}"),
       Answer::error("Failed to get connectivity data: Win32Error(5)"),
       {}},
      {"BSSID missing from the fresh scan",
       [](FakeWlanApi& a) {
         // Only another access point is in range, so its -40 must not be taken for the
         // connection's RSSI.
         a.interfaces[0].bssList = FakeWlanApi::bssList({{"x", kOther, -40, {}}});
       },
       Answer::result(live),
       Answer::result(estimate),
       {}},
      {"fresh scan fails",
       [](FakeWlanApi& a) { a.interfaces[0].scanError = 0x80342002; },
       Answer::result(live),
       Answer::result(estimate),
       {"Failed to scan for fresh RSSI: Win32Error(2150899714)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System s;
    connectedInterface(*s.api);
    c.setup(*s.api);
    expectAnswer(queryConnectedSignalBlocking(s.get()), c.first.ok, c.first.value);
    // Has to be checked before the second way runs, as that one scans and would raise the count.
    EXPECT_EQ(s.api->counts().scans, 0);
    expectAnswer(connectivitySignalBlocking(s.get()), c.second.ok, c.second.value);
    EXPECT_EQ(s.printed, c.printed);
    // The second way must leave no handle of its own open; what remains is the one acquired
    // through the slot, or none when opening fails.
    EXPECT_EQ(s.api->openHandles(), s.api->openError == kSuccess ? 1u : 0u);  // the shared one
  }
  // "{}", an empty text and an error all send the caller on to the second way.
  EXPECT_FALSE(connectedSignalFound(Answer::result("{}")));
  EXPECT_FALSE(connectedSignalFound(Answer::result("")));
  EXPECT_FALSE(connectedSignalFound(Answer::error("x")));
  EXPECT_TRUE(connectedSignalFound(Answer::result(live)));
}

// The connected adapter is found whichever of two it is; the first that answers wins.
TEST(WlanQueries, ConnectedSignalOfTheSecondAdapter) {
  System s;
  s.api->addInterface(3, kStateNotReady, u"first");
  connectedInterface(*s.api);
  auto& third = s.api->addInterface(4, kStateConnected, u"third");
  // Set before the swap, since the reference names a position in the list and would afterwards
  // refer to the other adapter.
  third.connectionError = 5023;
  std::swap(s.api->interfaces[1], s.api->interfaces[2]);  // the failing one listed first
  // The first adapter is not ready and the next one fails with 5023, so reaching "Home" proves
  // that a failed query does not end the search.
  expectAnswer(queryConnectedSignalBlocking(s.get()), true,
               R"({"bssid":"0A:1B:2C:3D:4E:5F","rssi":-58,"signal_quality":60,"ssid":"Home"})");
}

TEST(WlanQueries, HasWlanInterface) {
  struct Case {
    const char* name;
    std::function<void(FakeWlanApi&)> setup;
    Answer want;
  };
  // An adapter that is not ready counts as absent. An empty list is a plain false, whereas a
  // missing list is an error.
  const Case cases[] = {
      {"connected", [](FakeWlanApi&) {}, Answer::result(true)},
      {"no adapter", [](FakeWlanApi& a) { a.interfaces.clear(); }, Answer::result(false)},
      {"not ready", [](FakeWlanApi& a) { a.interfaces[0].info.state = kStateNotReady; },
       Answer::result(false)},
      {"cannot open", [](FakeWlanApi& a) { a.openError = 1062; },
       Answer::error("Failed to initialize WLAN: WlanOpenHandle failed: 1062")},
      {"listing fails", [](FakeWlanApi& a) { a.enumError = 1062; },
       Answer::error("WlanEnumInterfaces failed: 1062")},
      {"no list", [](FakeWlanApi& a) { a.enumNull = true; },
       Answer::error("Interface list pointer is null")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System s;
    connectedInterface(*s.api);
    c.setup(*s.api);
    expectAnswer(hasWlanInterfaceBlocking(s.get()), c.want.ok, c.want.value);
  }
}

// SSIDs are outside bytes: the answers stay well-formed JSON whatever they hold.
TEST(WlanQueries, JsonOfHostileSsids) {
  // The explicit length 15 keeps the bytes after the embedded NUL; a plain literal would end at
  // "nul". The third row holds valid UTF-8 and a slash, which must pass through unescaped.
  std::vector<BssEntry> rows = {
      {"\"quoted\" \\ back", "AA:BB:CC:DD:EE:01", -1, {}, 0, 0},
      {std::string("nul\0bell\x07\x1b[2J\n\t", 15), "AA:BB:CC:DD:EE:02", -127, {255}, 0, 0},
      {"\xef\xbf\xbd \xe2\x80\xa8 </script>", "AA:BB:CC:DD:EE:03", 0, {}, 0, 0},
  };
  const std::string json = windowsWifiInfoJson(rows);
  EXPECT_EQ(
      json,
      R"([{"ssid":"\"quoted\" \\ back","bss_id":"AA:BB:CC:DD:EE:01","rssi":-1,"information_frame":[]},)"
      R"({"ssid":"nul\u0000bell\u0007\u001b[2J\n\t","bss_id":"AA:BB:CC:DD:EE:02","rssi":-127,"information_frame":[255]},)"
      "{\"ssid\":\"\xef\xbf\xbd \xe2\x80\xa8 "
      "</script>\",\"bss_id\":\"AA:BB:CC:DD:EE:03\",\"rssi\":0,\"information_frame\":[]}]");
  // Parsing the text back shows that the escapes restore the original bytes, the NUL among them.
  const Json parsed = Json::parse(json);
  EXPECT_EQ(parsed[1]["ssid"], std::string("nul\0bell\x07\x1b[2J\n\t", 15));
  EXPECT_EQ(Json::parse(networkSignalJson(rows))[0]["ssid"], "\"quoted\" \\ back");
  EXPECT_EQ(connectedSignalJson("B", -1, 0, "\x01"),
            R"({"bssid":"B","rssi":-1,"signal_quality":0,"ssid":"\u0001"})");
  // Without rows the builders still give a valid, empty array.
  EXPECT_EQ(windowsWifiInfoJson({}), "[]");
  EXPECT_EQ(networkSignalJson({}), "[]");
}

}  // namespace
}  // namespace tivoran::wlan
