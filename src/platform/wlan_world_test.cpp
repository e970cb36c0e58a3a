/*
 * Checks the world-backed WLAN calls at two levels: directly, against the lab's own world file,
 * and through the wlan command functions, whose JSON answers and error texts depend on the codes
 * the calls return. The fixture gives each test a directory of its own, a world file it can
 * replace and a list of the warnings received. A test writes a world, builds an API on its path
 * and, for the commands, wraps it in a WlanSystem. The helpers for GUIDs and state words are
 * tested without the fixture.
 */
#include "platform/wlan_world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "wlan/queries.h"

namespace tivoran::platform {
namespace {

namespace fs = std::filesystem;
namespace world = tv::lab::wifi;
using shell::Json;

class WorldWlanApiTest : public ::testing::Test {
 protected:
  WorldWlanApiTest() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("tv-wlan-world-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "world.json").string();
  }
  ~WorldWlanApiTest() override { fs::remove_all(dir_); }

  // Replaces the file as the lab's tests do: a new file renamed into place.
  void write(const std::string& text) {
    const std::string tmp = path_ + ".tmp";
    // The temporary stream closes at the end of this statement, so the text is fully written
    // before the rename, and a reader finds the old file or the new one, not a part.
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, path_);
  }

  std::shared_ptr<WorldWlanApi> api(std::string path) {
    return std::make_shared<WorldWlanApi>(std::move(path),
                                          [this](const std::string& l) { warnings_.push_back(l); });
  }

  wlan::WlanSystem system(std::shared_ptr<WorldWlanApi> a) {
    // The callback that takes a duration returns at once, so no real time is spent in it; the last
    // one drops its text.
    return {a, std::make_shared<wlan::WlanHandleSlot>(*a),
            [](std::chrono::milliseconds) { return true; }, [](const std::string&) {}};
  }

  fs::path dir_;
  std::string path_;
  std::vector<std::string> warnings_;
};

std::string labWorld() {
  std::ifstream in(std::string(TV_SOURCE_DIR) + "/lab/wifi/world.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WorldWlanApiTest, TheLabWorldAsTheSystemShowsIt) {
  const std::string text = labWorld();
  write(text);
  std::string error;
  // Parsed separately, so the expected access points come from the file and not from the calls
  // under test.
  const world::World w = *world::ParseWorld(text, &error);
  auto a = api(path_);
  WlanHandle h = 0;
  ASSERT_EQ(a->openHandle(kWlanClientVersion, &h), kSuccess);

  std::optional<std::vector<WlanInterfaceInfo>> list;
  ASSERT_EQ(a->enumInterfaces(h, &list), kSuccess);
  ASSERT_EQ(list->size(), 1u);
  const Guid guid = (*list)[0].guid;
  EXPECT_EQ(guid, parseGuid("6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14"));
  // The first and last byte pin the order: bytes run as the text is written, without the swapped
  // leading groups of a Windows GUID in memory.
  EXPECT_EQ(guid[0], 0x6c);
  EXPECT_EQ(guid[15], 0x14);
  EXPECT_EQ((*list)[0].description, u"Tivoran Lab Wireless AX Adapter");
  EXPECT_EQ((*list)[0].state, kStateConnected);

  std::optional<WlanConnection> c;
  ASSERT_EQ(a->queryCurrentConnection(h, guid, &c), kSuccess);
  EXPECT_EQ(c->association.ssid.length, 10u);
  EXPECT_EQ(c->association.signalQuality, 92u);  // 2 x (-54 + 100)
  EXPECT_EQ(c->association.bssid, (MacAddress{0x02, 0x74, 0x76, 0x41, 0x50, 0x01}));
  EXPECT_EQ(c->association.receiveRateKbps, 1201000u);
  std::optional<int32_t> rssi;
  ASSERT_EQ(a->queryRssi(h, guid, &rssi), kSuccess);
  EXPECT_EQ(*rssi, -54);

  ASSERT_EQ(a->scan(h, guid), kSuccess);
  std::optional<WlanBssList> bss;
  ASSERT_EQ(a->getNetworkBssList(h, guid, &bss), kSuccess);
  ASSERT_EQ(bss->entries.size(), w.access_points.size());
  for (size_t i = 0; i < w.access_points.size(); ++i) {
    const auto& ap = w.access_points[i];
    const WlanBssEntry& e = bss->entries[i];
    SCOPED_TRACE(ap.bssid);
    const std::vector<uint8_t> want = world::BeaconElements(ap);
    // entryOffset counts from the start of `memory` and ieOffset from the start of the entry, so
    // the three add up to the end of the elements.
    ASSERT_LE(e.entryOffset + e.ieOffset + e.ieSize, bss->memory.size());
    EXPECT_TRUE(
        std::equal(want.begin(), want.end(),
                   bss->memory.begin() + static_cast<ptrdiff_t>(e.entryOffset + e.ieOffset)));
    EXPECT_EQ(e.ieSize, want.size());
    EXPECT_EQ(e.rssi, ap.rssi);
    EXPECT_EQ(e.ssid.length, ap.hidden ? 0u : ap.ssid.size());
  }
  // 5950 + 5 x 37 = 6135 MHz, then times 1000 for kHz.
  EXPECT_EQ(bss->entries[2].centerFrequencyKhz, 6135000u);  // 6 GHz channel 37

  std::vector<std::shared_ptr<const WifiAdapter>> adapters;
  ASSERT_EQ(a->findAllAdapters(&adapters), kSuccess);
  ASSERT_EQ(adapters.size(), 1u);
  Guid id{};
  adapters[0]->networkAdapterId(&id);
  EXPECT_EQ(id, guid);

  EXPECT_EQ(a->closeHandle(h), kSuccess);
  // The handle is gone after the first close, so a second close and a scan with a valid GUID both
  // fail on the handle.
  EXPECT_EQ(a->closeHandle(h), kErrorInvalidHandle);
  EXPECT_EQ(a->scan(h, guid), kErrorInvalidHandle);
  EXPECT_EQ(a->openHandles(), 0u);
  EXPECT_TRUE(warnings_.empty());
}

// Every state a world can describe, through the four commands' bodies.
TEST_F(WorldWlanApiTest, StatesOfTheWorldThroughTheCommands) {
  // The interface object is left open here: each case closes it with a brace, or first adds fields
  // such as `radio` or `state`.
  const std::string iface =
      R"("interface": {"description": "Lab AX", "guid": "6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14",
          "mac": "02:74:76:57:4c:01", "connected": {"bssid": "02:74:76:41:50:01"})";
  const std::string aps =
      R"("accessPoints": [{"ssid": "Lab", "bssid": "02:74:76:41:50:01", "rssi": -54, "band": "5",
          "channel": 36, "standard": "ac", "width": 80}])";
  const std::string connected =
      R"({"bssid":"02:74:76:41:50:01","rssi":-54,"signal_quality":92,"ssid":"Lab"})";
  // Marks the case without a setting: it selects an empty path below and isn't written to the
  // file.
  const std::string noWorld = "(none)";
  struct Case {
    const char* name;
    std::string world;
    // The expected answers, in the order of the five checks in the loop: `first` belongs to
    // queryConnectedSignalBlocking and `second` to connectivitySignalBlocking.
    wlan::Answer has, networks, signal, first, second;
  };
  using wlan::Answer;
  // The error texts show codes in decimal: 2150899714 is 0x80342002, the refused scan, and
  // 2147942405 is 0x80070005, the refused adapter request. A `scanError` fails only the BSS list,
  // so the connection can still be queried. The out-of-range case names a BSSID but has no access
  // points, hence 5023. The file that isn't JSON comes last and is the one case that warns.
  const Case cases[] = {
      {"no setting", noWorld, Answer::result(false), Answer::error("NO_WIFI_INTERFACES"),
       Answer::result("[]"), Answer::result("{}"), Answer::result("{}")},
      {"no interface", "{" + aps + "}", Answer::result(false), Answer::error("NO_WIFI_INTERFACES"),
       Answer::result("[]"), Answer::result("{}"), Answer::result("{}")},
      {"connected", "{" + iface + "}, " + aps + "}", Answer::result(true),
       Answer::result(
           R"([{"ssid":"Lab","bss_id":"02:74:76:41:50:01","rssi":-54,"information_frame":)" +
           Json(
               world::BeaconElements(world::ParseWorld("{" + aps + "}", nullptr)->access_points[0]))
               .dump() +
           "}]"),
       Answer::result(R"([{"bssid":"02:74:76:41:50:01","rssi":-54,"ssid":"Lab"}])"),
       Answer::result(connected), Answer::result(connected)},
      {"radio off", "{" + iface + R"(, "radio": {"software": "off"}}, )" + aps + "}",
       Answer::result(true), Answer::error("ERROR_WIFI_OFF"),
       Answer::error("Failed to scan networks: Win32Error(2150899714)"), Answer::result("{}"),
       Answer::result("{}")},
      {"scan fails with the other radio-off code",
       "{" + iface + "}, " + aps + R"(, "scanError": 2150899716})", Answer::result(true),
       Answer::error("ERROR_WIFI_OFF"),
       Answer::error("Failed to scan networks: Win32Error(2150899716)"), Answer::result(connected),
       Answer::result(connected)},
      {"scan fails", "{" + iface + "}, " + aps + R"(, "scanError": 21})", Answer::result(true),
       Answer::error("Failed to scan networks on interface 'Lab AX': Win32Error(21)"),
       Answer::error("Failed to scan networks: Win32Error(21)"), Answer::result(connected),
       // The fresh scan fails: the RSSI is estimated from the quality, 92 / 2 - 100.
       Answer::result(
           R"({"bssid":"02:74:76:41:50:01","rssi":-54,"signal_quality":92,"ssid":"Lab"})")},
      {"location denied", "{" + iface + "}, " + aps + R"(, "locationDenied": true})",
       Answer::result(true), Answer::error("ERROR_LOCATION_PERMISSIONS"),
       Answer::error("Failed to query system interfaces: Win32Error(2147942405)"),
       Answer::result("{}"),
       Answer::error("Failed to query system interfaces: Win32Error(2147942405)")},
      {"connected to a network out of range", "{" + iface + R"(, "state": "connected"}})",
       Answer::result(true), Answer::result("[]"), Answer::result("[]"), Answer::result("{}"),
       Answer::error("Failed to get connectivity data: Win32Error(5023)")},
      {"not JSON", "{", Answer::error("Failed to initialize WLAN: WlanOpenHandle failed: 13"),
       Answer::error("Failed to query system interfaces: Win32Error(13)"),
       Answer::error("Failed to query system interfaces: Win32Error(13)"),
       Answer::error("Failed to initialize WLAN: WlanOpenHandle failed: 13"),
       Answer::error("Failed to query system interfaces: Win32Error(13)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.world != noWorld) write(c.world);
    // A new API for each case starts with no cached world and no handles. All five checks share
    // it, so the bad file is parsed and reported once.
    auto a = api(c.world == noWorld ? "" : path_);
    const wlan::WlanSystem s = system(a);
    auto check = [](const Answer& got, const Answer& want) {
      // Compared apart from the value, since an error text and a result string could be equal as
      // JSON.
      EXPECT_EQ(got.ok, want.ok) << got.value.dump();
      EXPECT_EQ(got.value, want.value);
    };
    check(wlan::hasWlanInterfaceBlocking(s), c.has);
    check(wlan::scanWlanNetworksBlocking(s), c.networks);
    check(wlan::networksWithSignalBlocking(s), c.signal);
    check(wlan::queryConnectedSignalBlocking(s), c.first);
    check(wlan::connectivitySignalBlocking(s), c.second);
  }
  // The bad file was reported once, for all the calls that met it.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "Wi-Fi world " + path_ + ": the Wi-Fi world is not a JSON object");
}

TEST_F(WorldWlanApiTest, ReadsTheFileAgainWhenItChanges) {
  auto a = api(path_);
  // One API and one system serve the whole test, so each changed answer below shows a reload and
  // not a fresh start.
  const wlan::WlanSystem s = system(a);
  EXPECT_EQ(wlan::hasWlanInterfaceBlocking(s).value, false);  // no file yet
  // The three texts written here differ in length, so the file size alone tells the versions apart
  // even if two writes get the same timestamp.
  write(R"({"interface": {"mac": "02:00:00:00:00:01"}})");
  EXPECT_EQ(wlan::hasWlanInterfaceBlocking(s).value, true);
  write(R"({"interface": {"mac": "bad"}})");
  EXPECT_EQ(wlan::hasWlanInterfaceBlocking(s).value,
            "WlanEnumInterfaces failed: 13");  // the shared handle stays; the listing fails
  write(R"({"interface": null})");
  EXPECT_EQ(wlan::hasWlanInterfaceBlocking(s).value, false);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "Wi-Fi world " + path_ + ": interface: mac bad is not a MAC address");
}

TEST(WorldWlanApiText, GuidsAndStates) {
  EXPECT_EQ(parseGuid("{6C1F3A52-8E0D-4B7A-9F21-3D5E7A9B0C14}"),
            parseGuid("6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14"));
  // Eight digits have filled four bytes by the end, yet the result is all zero and not that
  // partial GUID. The next text has 34 digits and is refused at the 33rd.
  EXPECT_EQ(parseGuid("6c1f3a52"), Guid{});
  EXPECT_EQ(parseGuid("6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14ff"), Guid{});
  EXPECT_EQ(parseGuid(""), Guid{});
  EXPECT_EQ(interfaceState("connected"), kStateConnected);
  EXPECT_EQ(interfaceState("authenticating"), kStateAuthenticating);
  EXPECT_EQ(interfaceState("not ready"), kStateNotReady);
  EXPECT_EQ(interfaceState("something else"), kStateDisconnected);
}

}  // namespace
}  // namespace tivoran::platform
