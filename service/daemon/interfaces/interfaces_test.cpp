/*
 * Drives Inventory end to end with its outside sources replaced. InventoryOptions supplies the
 * system's links, the console's answer and a clock that moves only when a test advances it, while
 * Windows commands go to StandInRunner, which is installed as the process-wide command runner and
 * reads a captured folder or one written by Folder. Results are checked through the returned
 * interfaces, the count of runs, the hosts asked and the captured log. A runner has to exist
 * before the first read and outlive it. One test uses the real programs instead, because the
 * in-process runner ignores time limits.
 */
#include "daemon/interfaces/interfaces.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "daemon/interfaces/testing.h"
#include "daemon/logger/capture.h"
#include "io/command.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"
#include "platform/wincmd/live.h"
#include "platform/wincmd/stand_in.h"

namespace tv::interfaces {
namespace {

namespace fs = std::filesystem;
using util::DeviceNetworkInfoUplinkDevices;

const std::string& kCaptured = testing::kCapturedTwoAdapters;
// These four lines are the keys of a Folder's index. They must match the command text the
// inventory runs, so a changed column list there needs the same change here. The netsh key is the
// bare command, although the inventory runs it inside PowerShell after an encoding setting.
const char* kAdapters =
    "powershell Get-Netadapter | Select-Object IfIndex, Status, MacAddress, LinkSpeed";
const char* kMetrics =
    "powershell Get-NetIPInterface -ConnectionState connected -AddressFamily IPv4 | Select-Object "
    "IfIndex, InterfaceMetric";
const char* kNetsh = "netsh wlan show interfaces";
const char* kRoute = "route print 0.0.0.0";

// No live state: every answer comes from the fixture folder or is Windows' refusal.
class NoLive : public platform::wincmd::Live {
 public:
  std::vector<platform::wincmd::NetLink> Links() override { return {}; }
  std::vector<platform::wincmd::Route4> Routes() override { return {}; }
  std::vector<platform::wincmd::Neighbour> Neighbours() override { return {}; }
  std::vector<platform::wincmd::Process> ProcessesNamed(const std::string&) override { return {}; }
  std::string ProductUuid() override { return ""; }
};

// Answers the inventory's commands through the stand-ins' table in this process, from a fixture
// folder, and counts the runs. A gate, when closed, holds every run until it opens.
class StandInRunner : public util::CommandRunner {
 public:
  // Installing the runner replaces the process-wide one and returns it, so the destructor can put
  // it back. Runners must therefore end in the reverse order of their creation.
  explicit StandInRunner(std::string fixtures)
      : context_(std::move(fixtures), "", "/nonexistent", live_) {
    previous_ = util::SetCommandRunner(this);
  }
  ~StandInRunner() override { util::SetCommandRunner(previous_); }

  // The run is counted before the wait at the gate, so a test can see through runs() that a
  // command has begun while the gate still holds it. The time limit is ignored: a delay in the
  // folder's index cannot produce a timeout through this runner.
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    {
      std::unique_lock l(mu_);
      ++runs_;
      cv_.wait(l, [&] { return open_; });
    }
    // A second mutex, because mu_ is already released here: runs(), Close() and Open() stay usable
    // while a command is being answered.
    std::lock_guard serial(run_mu_);  // one context, one caller at a time
    auto o = platform::wincmd::Run(words[0], {words.begin() + 1, words.end()}, context_);
    util::CommandResult r{o.out, o.err, {}};
    // A nonzero code becomes the error text that the log checks look for, such as "exit status 1"
    // for code 1. Output is kept alongside the error.
    if (o.code != 0) r.error = NewError("exit status " + std::to_string(o.code));
    return r;
  }
  int runs() {
    std::lock_guard l(mu_);
    return runs_;
  }
  void Close() {
    std::lock_guard l(mu_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    // Wakes every held run, not just one, since several commands may be waiting at the gate.
    cv_.notify_all();
  }

 private:
  // Declared before context_, which is constructed from it; members are built in declaration
  // order.
  NoLive live_;
  platform::wincmd::Context context_;
  util::CommandRunner* previous_;
  std::mutex mu_, run_mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int runs_ = 0;
};

// A fixture folder of the test's own: command line -> (output, exit code).
class Folder {
 public:
  // Writes the output to a numbered file (the first is out0.txt) and then the whole index again,
  // so the folder is complete after each Put. Binary mode keeps the "\r\n" and odd bytes of the
  // output as given.
  void Put(const std::string& line, const std::string& out, int code = 0, int delay_ms = 0) {
    std::string file = "out" + std::to_string(entries_.size()) + ".txt";
    std::ofstream(dir_ + "/" + file, std::ios::binary) << out;
    entries_[line] = "{\"stdout\":\"" + file + "\",\"exitCode\":" + std::to_string(code) +
                     ",\"delayMs\":" + std::to_string(delay_ms) + "}";
    std::string index = "{";
    // Command lines are encoded as JSON strings, while the values are JSON objects already and go
    // in unchanged. The size is above 1 once anything follows the opening brace, which is when a
    // comma is due.
    for (const auto& [k, v] : entries_)
      index += (index.size() > 1 ? "," : "") + json::Encode(k) + ":" + v;
    std::ofstream(dir_ + "/index.json") << index << "}";
  }
  const std::string& path() const { return dir_; }

 private:
  testkit::TempDir tmp_{"tv-inventory"};
  // Taken from tmp_, which must stay declared above it. The folder lives as long as this object,
  // so keep it alive while a runner reads from it.
  std::string dir_ = tmp_.path();
  std::map<std::string, std::string> entries_;
};

// Binary, so that captured line ends reach the parsers untouched. A file that cannot be opened
// reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testing::TwoLinks;

// Lists the gateway first and the access point second; the merged topology is expected the other
// way round. Rates are in kilobits: 1201000 here is 1201000000 in the interface's RxRateBps.
DeviceNetworkInfo ConsoleAnswer() {
  DeviceNetworkInfo info;
  info.LinkDownloadRateKbps = 1201000;
  info.LinkUploadRateKbps = 960500;
  info.UplinkDevices = {
      DeviceNetworkInfoUplinkDevices{"Gateway", 100, 1, "198.18.0.1", 4, "VG", false},
      DeviceNetworkInfoUplinkDevices{"AP", 96, 2, "198.18.0.3", 7, "VA-6", false}};
  return info;
}

class InventoryTest : public ::testing::Test {
 protected:
  // Each test logs into its own CaptureLogger, and the logger that was active before is restored
  // afterwards, so log checks never see another test's lines.
  void SetUp() override { previous_ = logger::Active(), logger::SetActive(log_); }
  void TearDown() override { logger::SetActive(previous_); }

  // Options that reach no network: the links are copied into the callback, and only the one
  // gateway host gets a console answer. Each host is recorded before it is answered, so refused
  // queries show up in Asked() as well. The callbacks hold this fixture's clock and members, so an
  // Inventory must not outlive the test.
  InventoryOptions Options(std::vector<Interface> links = TwoLinks()) {
    InventoryOptions o;
    o.clock = &clock_;
    o.netInterfaces = [links] { return Result<std::vector<Interface>>(links); };
    o.consoleInfo = [this](const std::string& host) -> Result<DeviceNetworkInfo> {
      std::lock_guard l(mu_);
      asked_.push_back(host);
      if (host == "198.18.0.1") return ConsoleAnswer();
      return NewError("Get \"https://" + host + ":8900/proxy/\": connection refused");
    };
    o.console.host_name = "console.lab.test";
    return o;
  }
  std::vector<std::string> Asked() {
    std::lock_guard l(mu_);
    return asked_;
  }

  FakeClock clock_;
  std::shared_ptr<logger::CaptureLogger> log_ = std::make_shared<logger::CaptureLogger>();
  std::shared_ptr<logger::Logger> previous_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

// Follows one complete merge and compares the encoded JSON, which pins field names and order as
// well as values. For Wi-Fi the console's figures replace RxRateBps and TxRateBps, while ratebps
// keeps the rate that came from netsh.
TEST_F(InventoryTest, CapturedWindowsOutputOfTwoAdapters) {
  StandInRunner runner(kCaptured);
  Inventory inv(Options());
  auto list = inv.GetInterfaceListFresh();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(json::Encode(list[0]),
            R"({"id":"12","name":"Ethernet 1","address":["198.18.0.23"],"address6":[],)"
            R"("defaultGwMaybe":"","ethSpeed":"GbE","default":false,"ratebps":0,"rxRateBps":0,)"
            R"("txRateBps":0,"wireless":{"ssid":"","bssid":"","signal":0,"noise":0,)"
            R"("frequency":0,"channel":0,"channelWidth":0,"version":0,"mcs":0,"nss":0},)"
            R"("net":"198.18.0.0","netmask":24,"mac":"00:15:5D:01:02:03","topology":null})");
  // The lower metric belongs to Ethernet, but only Wi-Fi has a gateway: Wi-Fi is the default.
  EXPECT_EQ(json::Encode(list[1]),
            R"({"id":"7","name":"Office-5G","address":["198.18.0.41"],)"
            R"("address6":["fe80::3ea6:f6ff:fe11:2233"],"defaultGwMaybe":"198.18.0.1",)"
            R"("ethSpeed":"","default":true,"ratebps":908800819,"rxRateBps":1201000000,)"
            R"("txRateBps":960500000,"wireless":{"ssid":"Office-5G","bssid":"74:AC:B9:10:20:30",)"
            R"("signal":-56,"noise":0,"frequency":5000,"channel":44,"channelWidth":0,)"
            R"("version":6,"mcs":0,"nss":0},"net":"198.18.0.0","netmask":24,)"
            R"("mac":"3C:A6:F6:11:22:33","topology":[{"display_name":"AP","experience":96,)"
            R"("icon_engine_id":2,"ip":"198.18.0.3","number_of_clients":7,"sku":"VA-6",)"
            R"("wireless_uplink":false},{"display_name":"Gateway","experience":100,)"
            R"("icon_engine_id":1,"ip":"198.18.0.1","number_of_clients":4,"sku":"VG",)"
            R"("wireless_uplink":false}]})");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"198.18.0.1"})) << "one query per gateway";

  // The connected interface is a merge only: netsh's rates, no console, no topology.
  Interface wifi = inv.GetConnectedInterfaceSignalInfoFresh();
  EXPECT_EQ(wifi.Id, "7");
  EXPECT_EQ(wifi.RxRateBps, 908800819.0);
  EXPECT_EQ(wifi.TxRateBps, 736100352.0);
  EXPECT_TRUE(wifi.Topology.empty());
  // Ethernet has no gateway in the captured routes, so both the default gateway and the Wi-Fi
  // gateway come out as the Wi-Fi one.
  EXPECT_EQ(inv.GetDefaultInterface().Id, "7");
  EXPECT_EQ(inv.GetDefaultGw(), "198.18.0.1");
  EXPECT_EQ(inv.GetWifiDefaultGw(), "198.18.0.1");
}

// Checks both ways of sharing a result: callers that arrive during a run wait for it, and callers
// that arrive within the next second read the cache. Since the clock stands still while the
// threads run, a thread that starts late still finds a fresh result, and the count does not depend
// on scheduling.
TEST_F(InventoryTest, OneRunPerSecondSharedByConcurrentCallers) {
  StandInRunner runner(kCaptured);
  Inventory inv(Options());
  const int per_run = 5;  // three PowerShell commands and one route print per address
  runner.Close();
  std::vector<std::thread> callers;
  std::vector<std::vector<Interface>> got(4);
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] { got[i] = inv.GetInterfaceListFresh(); });
  // With the gate closed, the first command is counted and then held. Waiting for that count
  // ensures that a load is under way before the gate opens, which gives the other threads a chance
  // to arrive during it.
  testkit::WaitUntil([&] { return runner.runs() > 0; });
  runner.Open();
  for (auto& t : callers) t.join();
  EXPECT_EQ(runner.runs(), per_run);
  for (const auto& g : got) EXPECT_EQ(g, got[0]) << "every caller gets the one run's result";

  (void)inv.GetInterfaceListFresh();
  EXPECT_EQ(runner.runs(), per_run) << "fresh for one second";
  // Tests the edge of the cache's life: at 999 ms the result is still served, and one more
  // millisecond makes it exactly 1000 ms old, which causes a second run of five commands.
  clock_.Advance(std::chrono::milliseconds(999));
  (void)inv.GetInterfaceListFresh();
  EXPECT_EQ(runner.runs(), per_run);
  clock_.Advance(std::chrono::milliseconds(1));
  (void)inv.GetInterfaceListFresh();
  EXPECT_EQ(runner.runs(), 2 * per_run);

  // The connected interface has a cache of its own.
  (void)inv.GetConnectedInterfaceSignalInfoFreshCoalesced();
  (void)inv.GetConnectedInterfaceSignalInfoFreshCoalesced();
  // The first of the two calls runs the commands once more, although the list is still fresh, and
  // the second reuses its result: 5 + 5 + 5 = 15.
  EXPECT_EQ(runner.runs(), 3 * per_run);
}

// Index 12 is Ethernet and 7 is Wi-Fi. The lowest metric wins among interfaces with a gateway; if
// none has one, the lowest metric wins alone. In the second case 12 has metric 5 but no route, so
// 7 with metric 25 is the default. When the best index, 99, is not listed and there is no gateway,
// nothing is flagged, even though 12 is next. Without metrics a gateway alone is not enough.
TEST_F(InventoryTest, DefaultByMetricAndGateway) {
  const std::string route_both =
      "          0.0.0.0          0.0.0.0       198.18.0.1     198.18.0.23     35\r\n"
      "          0.0.0.0          0.0.0.0       198.18.0.1     198.18.0.41     50\r\n";
  struct Case {
    const char* name;
    std::string metrics;  // IfIndex, metric lines
    std::string routes;
    std::string want;  // Id flagged default, "" none
  } cases[] = {
      {"best metric has a gateway", "12 5\r\n7 25", route_both, "12"},
      {"best metric without a gateway", "12 5\r\n7 25",
       "          0.0.0.0          0.0.0.0       198.18.0.1     198.18.0.41     50\r\n", "7"},
      {"no gateway at all: the best metric", "7 25\r\n12 30", "", "7"},
      {"best index is no listed interface", "99 1\r\n12 5", "", ""},
      {"no metric table", "", route_both, ""},
  };
  for (const auto& c : cases) {
    Folder f;
    f.Put(kAdapters, ReadFile(kCaptured + "/get-netadapter.txt"));
    std::string table = "IfIndex InterfaceMetric\r\n------- ---------------\r\n";
    // Widens the single blank of a case into a column gap, so "12 5" becomes "12    5" under the
    // two headings. Line ends pass through, and an empty case leaves a table of headings only.
    for (char ch : c.metrics) table += ch == ' ' ? std::string("    ") : std::string(1, ch);
    f.Put(kMetrics, table);
    f.Put(kNetsh, ReadFile(kCaptured + "/netsh-interfaces.txt"));
    f.Put(kRoute, "Active Routes:\r\n" + c.routes);
    StandInRunner runner(f.path());
    Inventory inv(Options());
    // Collects the Id of each flagged interface instead of stopping at the first, so two defaults
    // would read "127" and fail the comparison.
    std::string flagged;
    for (const auto& i : inv.getInterfaceList())
      if (i.IsDefault) flagged += i.Id;
    EXPECT_EQ(flagged, c.want) << c.name;
  }
}

// Replaces the console with one that refuses every host. The interface list must still be
// complete, with netsh's rates and an empty topology, and the interface without a gateway must
// cause no query.
TEST_F(InventoryTest, ConsoleOnlyForGatewaysAndNeverRequired) {
  StandInRunner runner(kCaptured);
  InventoryOptions o = Options();
  o.consoleInfo = [this](const std::string& host) -> Result<DeviceNetworkInfo> {
    std::lock_guard l(mu_);
    asked_.push_back(host);
    return NewError("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  };
  Inventory inv(o);
  auto list = inv.GetInterfaceListFresh();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].RxRateBps, 908800819.0) << "a failed console query keeps netsh's rates";
  EXPECT_EQ(list[1].TxRateBps, 736100352.0);
  EXPECT_TRUE(list[1].Topology.empty());
  EXPECT_EQ(Asked(), (std::vector<std::string>{"198.18.0.1"})) << "Ethernet has no gateway";

  // The route for the topology of one address falls back to the console's host name.
  EXPECT_FALSE(inv.GetDeviceInfoFromNetwork("198.18.9.9"));
  // The requested host is tried first and the configured name last. Both failures are logged, each
  // with its own message, because only the second one ends the search.
  EXPECT_EQ(Asked().back(), "console.lab.test");
  EXPECT_NE(log_->All().find("DEBUG: Not able to load network data from 198.18.9.9, will try also "
                             "from console.lab.test\n"),
            std::string::npos);
  EXPECT_NE(log_->All().find("DEBUG: Not able to load network data from console.lab.test, "
                             "aborting (probably not in Varno network)\n"),
            std::string::npos);
}

// Walks through the store's three states: attached but empty, filled with a list, and filled with
// a usable connected interface. The run count tells whether a reader was served by the store or
// went back to the commands.
TEST_F(InventoryTest, StorePreferredOverCommands) {
  StandInRunner runner(kCaptured);
  Inventory inv(Options());
  auto store = std::make_shared<InterfaceData>();
  inv.SetGlobalInterfaceData(store);
  EXPECT_EQ(inv.GetInterfaceList().size(), 2u) << "a store without data sends readers to commands";
  int after_fresh = runner.runs();
  EXPECT_GT(after_fresh, 0);

  // A bare system link flagged as default differs from anything the captured commands yield, so
  // getting it back shows that the store answered.
  Interface stored = TwoLinks()[0];
  stored.IsDefault = true;
  store->SetInterfaces({stored});
  store->SetConnectedInterface(Interface{});
  EXPECT_EQ(inv.GetInterfaceList(), (std::vector<Interface>{stored}));
  EXPECT_EQ(inv.GetDefaultInterface(), stored);
  EXPECT_EQ(runner.runs(), after_fresh) << "the store answers without commands";

  // A stored connected interface without an SSID sends the reader to a fresh merge.
  Interface connected = inv.GetConnectedInterfaceSignalInfo();
  EXPECT_EQ(connected.Wireless.Ssid, "Office-5G");
  EXPECT_GT(runner.runs(), after_fresh);
  int now = runner.runs();
  // Now the stored interface has an SSID, so the same reader stays with the store and the run
  // count must not move.
  store->SetConnectedInterface(connected);
  EXPECT_EQ(inv.GetConnectedInterfaceSignalInfo(), connected);
  EXPECT_EQ(runner.runs(), now);
}

// The gateway is guessed from the Wi-Fi network by adding one to its last byte: 0 gives 1, and 255
// wraps to 0 without a carry into the byte before. Text that is not an address gives no value at
// all, whereas an empty network, or no Wi-Fi interface, gives the built-in fallback.
TEST_F(InventoryTest, WifiDefaultGateway) {
  struct Case {
    std::string net;
    bool wifi;
    std::optional<std::string> want;
  } cases[] = {{"10.0.0.0", true, "10.0.0.1"},
               {"10.0.0.255", true, "10.0.0.0"},
               {"not an address", true, std::nullopt},
               {"", true, "192.168.1.1"},
               {"10.0.0.0", false, "192.168.1.1"}};
  for (const auto& c : cases) {
    auto store = std::make_shared<InterfaceData>();
    Interface i;
    i.Net = c.net;
    if (c.wifi) i.Wireless.Ssid = "x";
    // The blank interface in front has no SSID, so the search has to pass over it to reach the one
    // under test.
    store->SetInterfaces({Interface{}, i});
    Inventory inv(Options());
    inv.SetGlobalInterfaceData(store);
    EXPECT_EQ(inv.GetWifiDefaultGw(), c.want) << c.net;
  }
  // With no Wi-Fi interface stored, the variable's value takes the place of the built-in fallback.
  // It is unset at the end because the environment is shared by the whole process.
  setenv("TIVORAN_WIFI_FALLBACK_GATEWAY", "198.18.0.1", 1);
  Inventory inv(Options());
  auto store = std::make_shared<InterfaceData>();
  store->SetInterfaces({Interface{}});
  inv.SetGlobalInterfaceData(store);
  EXPECT_EQ(inv.GetWifiDefaultGw(), "198.18.0.1");
  unsetenv("TIVORAN_WIFI_FALLBACK_GATEWAY");
}

// Three lookups share one resolver: one outlives its 50 ms context, one succeeds and one fails.
// The resolver blocks until release is set, so the first can end only by its deadline. It uses
// this function's locals by reference, which is why the test waits for all three to finish before
// returning.
TEST_F(InventoryTest, DnsLatency) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::string asked;
  std::atomic<int> finished{0};
  InventoryOptions o = Options();
  o.resolve = [&](const std::string& name) -> Error {
    std::unique_lock l(mu);
    asked = name;
    cv.wait(l, [&] { return release; });
    Error e = name.find("fail") == std::string::npos ? Error() : NewError("no such host");
    ++finished;
    return e;
  };
  Inventory inv(o);
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto [ms, err] = inv.GetDnsLatencyMillis(ctx);
  EXPECT_EQ(ms, 0);
  EXPECT_TRUE(err.Is(DeadlineExceeded()));
  cancel();
  {
    std::lock_guard l(mu);
    // The name asked for is a 13-character label that starts with "dns", a dot, and the configured
    // domain. The lock is needed because the abandoned lookup wrote the string on another thread.
    EXPECT_EQ(asked.size(), 13 + 1 + DnsLatencyDomain().size()) << asked;
    EXPECT_EQ(asked.substr(0, 3), "dns");
    release = true;
  }
  cv.notify_all();
  auto [ok_ms, ok_err] = inv.GetDnsLatencyMillis(Context::Background());
  EXPECT_FALSE(ok_err);
  // Zero is allowed: a resolver that answers at once can take less than a millisecond.
  EXPECT_GE(ok_ms, 0);
  EXPECT_NE(log_->All().find("WARNING: DNS lookup for dns"), std::string::npos);

  // The inventory already exists at this point, so this also shows that the domain is read for
  // each lookup and not kept from construction. The word "fail" in it makes the resolver return
  // its error.
  setenv("TIVORAN_DNS_LATENCY_DOMAIN", "fail.lab.test", 1);
  auto [bad_ms, bad_err] = inv.GetDnsLatencyMillis(Context::Background());
  unsetenv("TIVORAN_DNS_LATENCY_DOMAIN");
  EXPECT_EQ(bad_ms, 0);
  EXPECT_EQ(bad_err.Message(), "no such host");
  EXPECT_NE(log_->All().find(".fail.lab.test: no such host\n"), std::string::npos);
  // The lookup that outlived its context ends on its own.
  testkit::WaitUntil([&] { return finished >= 3; });
  EXPECT_EQ(finished, 3);
}

// Output that is garbage, cut short, empty or a failure: the system's own list still answers.
TEST_F(InventoryTest, BadCommandOutput) {
  // The explicit length is needed because the first byte is NUL, which would end an ordinary C
  // string. Nine bytes reach as far as the third colon; a run of 3000 letters without a line end
  // follows.
  const std::string garbage = std::string("\x00\xff\r\n\r\n::::\r\n", 9) + std::string(3000, 'x');
  struct Case {
    const char* name;
    std::string out;
    int code;
  } cases[] = {{"garbage", garbage, 0},
               {"cut short", ReadFile(kCaptured + "/netsh-interfaces.txt").substr(0, 300), 0},
               {"empty", "", 0},
               {"failed", "", 1}};
  for (const auto& c : cases) {
    Folder f;
    // Each command gets the same bad answer, so no source can make up for another and what remains
    // must come from the system's list alone.
    for (const char* line : {kAdapters, kMetrics, kNetsh, kRoute}) f.Put(line, c.out, c.code);
    StandInRunner runner(f.path());
    Inventory inv(Options());
    auto list = inv.GetInterfaceListFresh();
    ASSERT_EQ(list.size(), 2u) << c.name;
    EXPECT_EQ(list[0].Id, "enp0s31f6") << c.name;
    EXPECT_EQ(list[1].Name, "Ethernet 2") << c.name;
    // Without metrics and routes there is neither a gateway nor a default, and none may be made up
    // from the damaged text.
    for (const auto& i : list) {
      EXPECT_FALSE(i.IsDefault) << c.name;
      EXPECT_EQ(i.DefaultGwMaybe, "") << c.name;
    }
    // Each of the three PowerShell commands logs its own error line. A failed route print logs
    // nothing and just leaves the gateway empty, so it is not looked for here.
    if (c.code) {
      EXPECT_NE(log_->All().find("ERROR: NETWORKING Get-Netadapter command error: exit status 1"),
                std::string::npos);
      EXPECT_NE(log_->All().find("ERROR: NETWORKING netsh wlan command error: exit status 1"),
                std::string::npos);
      EXPECT_NE(
          log_->All().find("ERROR: NETWORKING Get-NetIPInterface command error: exit status 1"),
          std::string::npos);
    }
  }
  // No system list at all: no interfaces, and the failure is logged.
  StandInRunner runner(kCaptured);
  // The commands would answer here, but they only add to the system's links; without that list the
  // result is empty.
  InventoryOptions o = Options();
  o.netInterfaces = [] {
    return Result<std::vector<Interface>>(NewError("route ip+net: no such"));
  };
  EXPECT_TRUE(Inventory(o).GetInterfaceListFresh().empty());
  EXPECT_NE(log_->All().find("ERROR: NETWORKING interface list error: route ip+net: no such"),
            std::string::npos);
}

// A command that hangs, through the real stand-in program: killed at the limit, logged, and the
// merge goes on with the other sources.
TEST_F(InventoryTest, HangingCommandIsKilledAtItsLimit) {
  Folder f;
  // The adapter table would arrive after 30 seconds, far beyond the 400 ms limit set below. The
  // other three commands answer without delay.
  f.Put(kAdapters, ReadFile(kCaptured + "/get-netadapter.txt"), 0, 30000);
  f.Put(kMetrics, ReadFile(kCaptured + "/get-netipinterface.txt"));
  f.Put(kNetsh, ReadFile(kCaptured + "/netsh-interfaces.txt"));
  f.Put(kRoute, ReadFile(kCaptured + "/route-print.txt"));
  // No StandInRunner here: commands start real processes from this folder, and the variable tells
  // those programs which answers to give.
  util::SetStandInFolder(std::string(TV_BINARY_DIR) + "/service/daemon/wincmd");
  setenv("TIVORAN_WINCMD_FIXTURES", f.path().c_str(), 1);
  InventoryOptions o = Options();
  o.commandLimit = std::chrono::milliseconds(400);
  Inventory inv(o);
  auto start = std::chrono::steady_clock::now();
  auto list = inv.getInterfaceList();
  auto took = std::chrono::steady_clock::now() - start;
  // Both process-wide settings are undone before the checks, because a failing ASSERT leaves the
  // function at once and would carry them into later tests.
  unsetenv("TIVORAN_WINCMD_FIXTURES");
  util::SetStandInFolder("");
  // Ten seconds leaves room for a slow machine yet stays well under the 30-second delay, so
  // passing means the command was cut off and not waited for.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(log_->All().find("ERROR: NETWORKING Get-Netadapter command error: command timed out "
                             "after 400ms"),
            std::string::npos)
      << log_->All();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Id, "enp0s31f6") << "no adapter table: the system's names stay";
  EXPECT_EQ(list[1].Name, "Office-5G") << "netsh still joins by MAC";
  EXPECT_EQ(list[1].DefaultGwMaybe, "198.18.0.1");
}

}  // namespace
}  // namespace tv::interfaces
