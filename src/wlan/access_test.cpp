/*
 * Tests the WLAN access layer against FakeWlanApi, which lets a test set the interfaces, adapters,
 * connections and error codes and counts the calls made. Most tests walk a table of cases and
 * build a new fake for each, so no state leaks from one case to the next. Besides the returned
 * values they check the handles: the shared slot must leave one open, the self-contained
 * operations none, on failures as well. FakeSleep stands in for the scan's wait, so no test really
 * waits four seconds.
 */
#include "wlan/access.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/wlan_fake.h"

namespace tivoran::wlan {
namespace {

using namespace platform;

// Most bytes hold two different hex digits, so swapped halves or a reversed byte order would show
// in the text.
const MacAddress kAp = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// A connected state with the given SSID and signal quality; the profile name is fixed, so it can
// differ from the SSID.
WlanConnection connection(std::string ssid, uint32_t quality) {
  WlanConnection c;
  c.state = kStateConnected;
  c.profileName = u"Home";
  c.association.ssid = dot11Ssid(ssid);
  c.association.bssid = kAp;
  c.association.signalQuality = quality;
  return c;
}

// Records the waits; cut short when told to.
struct FakeSleep {
  // One entry per call, so its size tells whether an operation got as far as the wait.
  std::vector<std::chrono::milliseconds> waits;
  // False makes the wait report that it was cut short, as when the shell is stopping.
  bool completes = true;
  // The function returned points back to this object, which must outlive it; changes to completes
  // still take effect afterwards.
  Sleep fn() {
    return [this](std::chrono::milliseconds d) {
      waits.push_back(d);
      return completes;
    };
  }
};

TEST(WlanText, CodesBssidsAndSsids) {
  // The code is printed as an unsigned decimal: 0x80070005 is 2147942405, not a negative number.
  EXPECT_EQ(win32ErrorText(0x80070005), "Win32Error(2147942405)");
  EXPECT_EQ(win32ErrorText(5), "Win32Error(5)");
  EXPECT_EQ(bssidText(kAp), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(bssidText({0xff, 0xee, 0x00, 0x01, 0xab, 0xcd}), "FF:EE:00:01:AB:CD");
  EXPECT_EQ(ssidText(dot11Ssid("Home")), "Home");
  EXPECT_EQ(ssidText(dot11Ssid("")), "");
  EXPECT_EQ(ssidText(dot11Ssid(std::string(32, 'x'))), std::string(32, 'x'));
  // A length the 32-byte array cannot hold is the system's fault: no name, not a longer read.
  EXPECT_EQ(ssidText(dot11Ssid(std::string(33, 'x'))), "");
  // E9 announces a three-byte sequence, but the name ends there, so this one byte becomes one
  // U+FFFD.
  EXPECT_EQ(ssidText(dot11Ssid("Caf\xe9")), "Caf\xef\xbf\xbd");
}

// Shows both halves of acquire: a failed open is not remembered, and after a success all callers
// get the same handle.
TEST(WlanHandleSlot, OpensOnceAndRetriesAfterAFailure) {
  FakeWlanApi api;
  WlanHandleSlot slot(api);
  api.openError = 1062;
  auto failed = slot.acquire();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error, "Failed to initialize WLAN: WlanOpenHandle failed: 1062");
  api.openError = kSuccess;
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so the test needs no lock around it.
  std::vector<WlanHandle> got(8);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = *slot.acquire().value; });
  for (auto& t : threads) t.join();
  // The threads race for the first open; equal handles together with the open count below show
  // that one of them opened and the others reused it.
  for (WlanHandle h : got) EXPECT_EQ(h, got[0]);
  EXPECT_EQ(api.counts().opens, 2);  // the failed open, then one
  EXPECT_EQ(api.counts().closes, 0);
  // The slot does not close its handle, so one open handle is expected here.
  EXPECT_EQ(api.openHandles(), 1u);
  EXPECT_EQ(api.clientVersions(), std::set<uint32_t>{2});
}

// Runs both list operations on the same interfaces, since they read the same list but filter it
// differently: a disconnected interface counts as present but is not returned as connected.
TEST(SharedHandleOperations, InterfaceLists) {
  struct Case {
    const char* name;
    std::vector<uint32_t> states;
    WinError enumError;
    // The call succeeds but delivers no list, which must be told apart from an empty list.
    bool enumNull;
    std::vector<uint8_t> connected;  // the fake GUIDs wlanEnumInterfaces gives
    bool present;
    std::string error;
  };
  const Case cases[] = {
      {"no adapter", {}, kSuccess, false, {}, false, ""},
      {"second of two connected, first not ready",
       {kStateNotReady, kStateConnected},
       kSuccess,
       false,
       {2},
       true,
       ""},
      {"all not ready", {kStateNotReady, kStateNotReady}, kSuccess, false, {}, false, ""},
      {"disconnected counts as present", {kStateDisconnected}, kSuccess, false, {}, true, ""},
      {"both connected, system order",
       {kStateConnected, kStateConnected},
       kSuccess,
       false,
       {1, 2},
       true,
       ""},
      {"listing fails",
       {kStateConnected},
       1062,
       false,
       {},
       false,
       "WlanEnumInterfaces failed: 1062"},
      {"no list", {kStateConnected}, kSuccess, true, {}, false, "Interface list pointer is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWlanApi api;
    // Ids start at 1, so a 2 in the connected column means the second entry of states.
    for (size_t i = 0; i < c.states.size(); ++i)
      api.addInterface(static_cast<uint8_t>(i + 1), c.states[i], u"adapter");
    api.enumError = c.enumError;
    api.enumNull = c.enumNull;
    WlanHandleSlot slot(api);
    const WlanHandle h = *slot.acquire().value;
    auto guids = wlanEnumInterfaces(api, h);
    auto present = wlanInterfacePresent(api, h);
    if (!c.error.empty()) {
      // Both operations must give the same text, as they share the listing step.
      EXPECT_EQ(guids.error, c.error);
      EXPECT_EQ(present.error, c.error);
      EXPECT_FALSE(guids.ok() || present.ok());
      // A failed outcome holds no value, so the checks below must not dereference it.
      continue;
    }
    std::vector<Guid> want;
    for (uint8_t g : c.connected) want.push_back(fakeGuid(g));
    // Compared as a whole vector, so the order counts as well as the members.
    EXPECT_EQ(*guids.value, want);
    EXPECT_EQ(*present.value, c.present);
  }
}

// Covers the connection query, with the RSSI either reported or estimated. The estimate is used
// both when the RSSI call fails and when it succeeds without data.
TEST(SharedHandleOperations, QueryConnection) {
  struct Case {
    const char* name;
    WinError connectionError;
    // Empty stands for a call that yields no connection data; with a success code this must still
    // be an error.
    std::optional<WlanConnection> connection;
    WinError rssiError;
    std::optional<int32_t> rssi;
    // Empty for the cases that succeed; otherwise want is not looked at.
    std::string error;
    ConnectedSignalValues want;
  };
  const Case cases[] = {
      {"connected, RSSI answered",
       kSuccess,
       connection("Home", 75),
       kSuccess,
       -48,
       "",
       {"Home", "0A:1B:2C:3D:4E:5F", -48, 75}},
      {"RSSI refused: quality / 2 - 100",
       kSuccess,
       connection("Home", 75),
       50,
       std::nullopt,
       "",
       {"Home", "0A:1B:2C:3D:4E:5F", -63, 75}},
      {"RSSI without data",
       kSuccess,
       connection("Home", 100),
       kSuccess,
       std::nullopt,
       "",
       {"Home", "0A:1B:2C:3D:4E:5F", -50, 100}},
      {"quality 0",
       kSuccess,
       connection("Home", 0),
       50,
       std::nullopt,
       "",
       {"Home", "0A:1B:2C:3D:4E:5F", -100, 0}},
      {"SSID length 0",
       kSuccess,
       connection("", 60),
       kSuccess,
       -70,
       "",
       {"", "0A:1B:2C:3D:4E:5F", -70, 60}},
      {"SSID length 33",
       kSuccess,
       connection(std::string(33, 'n'), 60),
       kSuccess,
       -70,
       "",
       {"", "0A:1B:2C:3D:4E:5F", -70, 60}},
      {"SSID not UTF-8",
       kSuccess,
       connection("a\xff\xfe"
                  "b",
                  60),
       kSuccess,
       -70,
       "",
       {"a\xef\xbf\xbd\xef\xbf\xbd"
        "b",
        "0A:1B:2C:3D:4E:5F", -70, 60}},
      {"query fails",
       5023,
       std::nullopt,
       kSuccess,
       -70,
       "WlanQueryInterface connection failed: 5023",
       {}},
      {"no data",
       kSuccess,
       std::nullopt,
       kSuccess,
       -70,
       "Connection attributes pointer is null",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWlanApi api;
    auto& i = api.addInterface(1, kStateConnected, u"adapter");
    i.connectionError = c.connectionError;
    i.connection = c.connection;
    i.rssiError = c.rssiError;
    i.rssi = c.rssi;
    WlanHandleSlot slot(api);
    // The interface was added with id 1, so fakeGuid(1) addresses it.
    auto got = wlanQueryConnection(api, *slot.acquire().value, fakeGuid(1));
    if (!c.error.empty()) {
      EXPECT_EQ(got.error, c.error);
      continue;
    }
    // Stops here on a failure, because the lines below dereference the value.
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.value->ssid, c.want.ssid);
    EXPECT_EQ(got.value->bssid, c.want.bssid);
    // For the estimated cases this checks the rounding too: quality 75 gives -63, as 75 / 2 is cut
    // to 37.
    EXPECT_EQ(got.value->rssi, c.want.rssi);
    EXPECT_EQ(got.value->signalQuality, c.want.signalQuality);
    // SSID, BSSID and quality must come from a single query, so they describe the same moment.
    EXPECT_EQ(api.counts().connectionQueries, 1);
  }
}

TEST(ListWlanInterfaces, PairsEachInterfaceWithItsAdapter) {
  FakeWlanApi api;
  // The lone high surrogate in the description must come out as U+FFFD without losing the '!'
  // after it.
  api.addInterface(1, kStateNotReady, {u'W', 0xD800, u'!'});
  api.addInterface(2, kStateConnected, u"Second");
  // The adapters in another order, with a stranger first: each interface finds its own further
  // down, and a matched adapter is not matched again.
  auto stranger = std::make_shared<FakeWifiAdapter>(fakeGuid(9));
  // The right side is built in full before the assignment, so reading the old elements here is
  // fine. Afterwards index 2 holds the adapter of interface 1 and index 1 that of interface 2.
  api.adapters = {stranger, api.adapters[1], api.adapters[0]};
  auto got = listWlanInterfaces(api);
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_EQ(got.value->size(), 2u);
  EXPECT_EQ((*got.value)[0].description, "W\xef\xbf\xbd!");
  EXPECT_EQ((*got.value)[0].guid, fakeGuid(1));
  // Compares pointers: the entry must share the very adapter object, not merely one with an equal
  // id.
  EXPECT_EQ((*got.value)[0].adapter, api.adapters[2]);
  EXPECT_EQ((*got.value)[1].state, kStateConnected);
  EXPECT_EQ((*got.value)[1].adapter, api.adapters[1]);
  EXPECT_EQ(api.openHandles(), 0u);
  // One open for the whole listing, however many interfaces are paired.
  EXPECT_EQ(api.counts().opens, 1);
}

// Each case breaks one step of the listing, in the order the steps run, and expects that step's
// own code back.
TEST(ListWlanInterfaces, Failures) {
  struct Case {
    const char* name;
    // Applied after the two interfaces are added, so a case can also remove or insert adapters.
    std::function<void(FakeWlanApi&)> setup;
    WinError want;
  };
  const Case cases[] = {
      {"open fails", [](FakeWlanApi& a) { a.openError = 1062; }, 1062},
      {"listing fails", [](FakeWlanApi& a) { a.enumError = 5; }, 5},
      {"location denied", [](FakeWlanApi& a) { a.adaptersError = 0x80070005; }, 0x80070005},
      {"adapter id unreadable",
       [](FakeWlanApi& a) {
         // Put at the front so that its id is read before the first interface can find its match;
         // the listing must stop there.
         a.adapters.insert(a.adapters.begin(),
                           std::make_shared<FakeWifiAdapter>(fakeGuid(7), 0x80004005));
       },
       0x80004005},
      {"interface without adapter", [](FakeWlanApi& a) { a.adapters.clear(); }, 0x80070490},
      {"two interfaces, one adapter", [](FakeWlanApi& a) { a.adapters.pop_back(); }, 0x80070490},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWlanApi api;
    api.addInterface(1, kStateConnected, u"a");
    api.addInterface(2, kStateConnected, u"b");
    c.setup(api);
    auto got = listWlanInterfaces(api);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, c.want);
    // Holds for the adapter failures too, where the handle was already closed when the error
    // arose.
    EXPECT_EQ(api.openHandles(), 0u);
  }
  // No interface at all is a success with an empty list, unlike an interface whose adapter is
  // missing.
  FakeWlanApi none;
  auto empty = listWlanInterfaces(none);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value->empty());
  // More adapters than interfaces: the rest are released unpaired.
  FakeWlanApi extra;
  extra.addInterface(1, kStateConnected, u"a");
  extra.adapters.push_back(std::make_shared<FakeWifiAdapter>(fakeGuid(5)));
  EXPECT_EQ(listWlanInterfaces(extra).value->size(), 1u);
}

// Runs three calls on one fake: a success, a failed query and a failed open. The count of open
// handles at the end covers them together.
TEST(QueryConnectionAttributes, OwnHandleClosedOnEveryPath) {
  FakeWlanApi api;
  auto& i = api.addInterface(1, kStateConnected, u"a");
  i.connection = connection("Home", 60);
  // The query reads nothing but the GUID of the entry, so the adapter may be null.
  const WlanInterfaceEntry entry{"a", fakeGuid(1), kStateConnected, nullptr};
  auto got = queryConnectionAttributes(api, entry);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value->ssid, "Home");
  EXPECT_EQ(got.value->bssid, "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(got.value->signalQuality, 60u);
  EXPECT_EQ(got.value->profileName, "Home");
  i.connectionError = 5023;
  EXPECT_EQ(queryConnectionAttributes(api, entry).error, 5023u);
  // The query error set above is still in place; getting 1062 shows that the open is checked
  // first.
  api.openError = 1062;
  EXPECT_EQ(queryConnectionAttributes(api, entry).error, 1062u);
  EXPECT_EQ(api.openHandles(), 0u);
}

// Consecutive byte values from seed on, wrapping after 255. A copy that starts at the wrong offset
// then differs from the expected bytes.
std::vector<uint8_t> elements(size_t n, uint8_t seed) {
  std::vector<uint8_t> e(n);
  for (size_t i = 0; i < n; ++i) e[i] = static_cast<uint8_t>(seed + i);
  return e;
}

TEST(ScanBssList, ReadsTheListAfterTheWait) {
  FakeWlanApi api;
  auto& i = api.addInterface(1, kStateConnected, u"a");
  // All 256 byte values, zero included, so a copy that stopped at a zero byte or altered one would
  // be noticed.
  std::vector<uint8_t> all(256);
  // The counter is an int because a uint8_t would wrap to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  i.bssList = FakeWlanApi::bssList({{"Home", kAp, -54, all},
                                    {"", {2, 0, 0, 0, 0, 1}, -77, {0, 0}},
                                    {"none", {2, 0, 0, 0, 0, 2}, -90, {}}});
  FakeSleep sleep;
  auto got = scanBssList(api, {"a", fakeGuid(1), kStateConnected, nullptr}, sleep.fn());
  ASSERT_TRUE(got.ok()) << got.error;
  // Entries without a name or without elements are kept, in the order of the list.
  ASSERT_EQ(got.value->size(), 3u);
  EXPECT_EQ((*got.value)[0].ssid, "Home");
  EXPECT_EQ((*got.value)[0].bssid, "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ((*got.value)[0].rssi, -54);
  EXPECT_EQ((*got.value)[0].informationElements, all);
  EXPECT_EQ((*got.value)[1].ssid, "");
  // Two zero bytes are data and must not be taken for an empty set of elements.
  EXPECT_EQ((*got.value)[1].informationElements, (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE((*got.value)[2].informationElements.empty());
  // Exactly one wait of the full length; comparing the vector checks the number and the duration
  // at once.
  EXPECT_EQ(sleep.waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(4)});
  const auto n = api.counts();
  EXPECT_EQ(n.scans, 1);
  EXPECT_EQ(n.bssLists, 1);
  EXPECT_EQ(api.openHandles(), 0u);
}

TEST(ScanBssList, Failures) {
  struct Case {
    const char* name;
    // Error codes for the three API calls in the order they are made; 0 lets a call succeed.
    WinError open, scan, list;
    bool cutShort;
    WinError want;
    // 0 when the operation fails before the wait and 1 when it gets that far, so a refused scan
    // must not cost the caller the wait.
    size_t waits;
  };
  const Case cases[] = {
      {"open fails", 1062, 0, 0, false, 1062, 0},
      {"radio off", 0, 0x80342002, 0, false, 0x80342002, 0},
      {"list fails", 0, 0, 21, false, 21, 1},
      {"wait cut short by the shell stopping", 0, 0, 0, true, kErrorCancelled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWlanApi api;
    auto& i = api.addInterface(1, kStateConnected, u"a");
    api.openError = c.open;
    i.scanError = c.scan;
    i.bssListError = c.list;
    FakeSleep sleep;
    sleep.completes = !c.cutShort;
    auto got = scanBssList(api, {"a", fakeGuid(1), kStateConnected, nullptr}, sleep.fn());
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, c.want);
    EXPECT_EQ(sleep.waits.size(), c.waits);
    // The cancelled case matters most here: it returns between the scan and the read, and its
    // handle must be closed too.
    EXPECT_EQ(api.openHandles(), 0u);
  }
  FakeWlanApi api;
  // The call succeeds but there is no list, which scanBssList answers with an empty result.
  api.addInterface(1, kStateConnected, u"a").bssList.reset();
  FakeSleep sleep;
  auto empty = scanBssList(api, {"a", fakeGuid(1), kStateConnected, nullptr}, sleep.fn());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value->empty());
}

// The system's offsets and sizes are checked against the list's memory: nothing outside it is
// read, whatever an entry claims.
TEST(ScanBssList, ElementRangesStayInsideTheList) {
  FakeWlanApi api;
  auto& i = api.addInterface(1, kStateConnected, u"a");
  // The third entry tells the truth about its size but exceeds the cap by 500 bytes; the other
  // three get false numbers below.
  WlanBssList list =
      FakeWlanApi::bssList({{"a", kAp, -50, elements(10, 1)},
                            {"b", kAp, -50, elements(20, 100)},
                            {"c", kAp, -50, elements(kMaxInformationElementBytes + 500, 7)},
                            {"d", kAp, -50, elements(4, 9)}});
  list.entries[0].ieSize = 0xFFFFFFFF;      // runs past the end: cut at the end of the memory
  list.entries[1].ieOffset = 0xFFFFFFF0;    // starts outside: no elements
  list.entries[3].entryOffset = ~0ull - 8;  // offset arithmetic must not wrap
  // Assigned as a copy, so the local list stays available for working out the expected ranges.
  i.bssList = list;
  FakeSleep sleep;
  auto got = scanBssList(api, {"a", fakeGuid(1), kStateConnected, nullptr}, sleep.fn());
  ASSERT_TRUE(got.ok());
  const auto& v = *got.value;
  const size_t start0 = list.entries[0].entryOffset + list.entries[0].ieOffset;
  // Worked out from the list itself, because the first entry's claimed size reaches over the data
  // of the entries after it: the result ends at the memory's end or at the cap, whichever comes
  // first.
  EXPECT_EQ(v[0].informationElements.size(),
            std::min(list.memory.size() - start0, kMaxInformationElementBytes));
  EXPECT_TRUE(std::equal(v[0].informationElements.begin(), v[0].informationElements.end(),
                         list.memory.begin() + static_cast<ptrdiff_t>(start0)));
  EXPECT_TRUE(v[1].informationElements.empty());
  // The cut takes bytes off the end, so the result still begins with seed 7 and is exactly as long
  // as the cap.
  EXPECT_EQ(v[2].informationElements, elements(kMaxInformationElementBytes, 7));
  EXPECT_TRUE(v[3].informationElements.empty());
}

}  // namespace
}  // namespace tivoran::wlan
