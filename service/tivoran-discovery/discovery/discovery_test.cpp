/*
 * Checks how probe answers merge into one record, how a subnet run delivers its records, and how a
 * console's list is completed. Small builders make the answers, and FakeProbes serves them by
 * address in place of the network, optionally recording the time-outs it was given. The run tests
 * start the producer on a second thread and drain its queue until it is closed, so a producer that
 * never closed it would hang the test rather than fail it. Vendor names come from the embedded
 * registry, not from a fake.
 */
#include "tivoran-discovery/discovery/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "kit/testing/console_fake.h"
#include "kit/testing/temp_dir.h"
#include "kit/waitgroup.h"
#include "tivoran-discovery/logger/capture.h"

// The run over fake probes (no packet leaves the process), and the gateway list over the lab's
// console fake on 127.0.0.1.
namespace tv::discovery {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// A vendor of a 24-bit block, and one of a 36-bit block inside another maker's 24-bit block.
constexpr const char* kMacIntel = "00:1B:21:01:02:03";
constexpr const char* kIntel = "Intel Corporate";

// ScanAddress adds its own tags and ignores those of an answer; were this one copied, the expected
// lists would show ping twice.
DiscoveredDevice Echo(int64_t rtt, std::string mac) {
  DiscoveredDevice d;
  d.discoveryType = {"ping"};
  d.stats.ping = rtt;
  d.net.mac = std::move(mac);
  return d;
}
// The host fills both hostname and name, but mergeCorvane takes the record's name from hostname
// alone.
DiscoveredDevice Udp(std::string mac, std::string host, std::string model) {
  DiscoveredDevice d;
  d.discoveryType = {"corvane"};
  d.net.mac = std::move(mac);
  d.net.hostname = host;
  d.identification.name = host;
  d.identification.model = std::move(model);
  d.identification.version = "6.5.28";
  d.stats.uptime = 86400;
  return d;
}
DiscoveredDevice Https(std::string model) {
  DiscoveredDevice d;
  d.discoveryType = {"zemrapi"};
  d.identification.model = std::move(model);
  // Family and name are bait: ScanAddress takes only the model from this answer, so neither text
  // may reach a record.
  d.identification.family = "not taken";
  d.identification.name = "not taken";
  return d;
}
DiscoveredDevice Db(std::string model, std::string name) {
  DiscoveredDevice d;
  d.discoveryType = {"zemradb"};
  d.identification.model = std::move(model);
  d.identification.name = std::move(name);
  d.identification.family = "corvane-network";
  d.icon.zemradbId = "ic-1";
  d.icon.sourceSmall = "https://h/s.png";
  d.icon.sourceLarge = "https://h/l.png";
  // Filled so that the merge test can show this list is left behind while the two URLs are copied.
  d.icon.sources = {{51, 51, "https://h/s.png"}};
  return d;
}

// An empty member stands for a probe that got no answer. The order ping, corvane, zemrapi is the
// one the brace initialisers below rely on.
struct Answers {
  std::optional<DiscoveredDevice> ping, corvane, zemrapi;
};

// Probes that answer from a table by address, and a database of one model.
Probes FakeProbes(std::map<std::string, Answers> table, std::vector<Duration>* timeouts = nullptr,
                  std::mutex* mu = nullptr) {
  // Every copy of the probes shares this one table, which lives as long as the last of them. It is
  // only read, so parallel workers need no lock for it.
  auto shared = std::make_shared<std::map<std::string, Answers>>(std::move(table));
  // The member pointer selects which answer a probe returns. The raw pointers timeouts and mu are
  // captured too, so what they point to must outlive the probes.
  auto probe = [=](std::optional<DiscoveredDevice> Answers::*which) {
    return [=](const IpAddress& ip, Duration t) -> std::optional<DiscoveredDevice> {
      if (timeouts) {
        // Workers call the probes in parallel, so the list needs the lock; a caller that passes
        // timeouts must pass mu as well.
        std::lock_guard l(*mu);
        timeouts->push_back(t);
      }
      auto it = shared->find(ip.to_string());
      return it == shared->end() ? std::nullopt : it->second.*which;
    };
  };
  return {probe(&Answers::ping), probe(&Answers::corvane), probe(&Answers::zemrapi),
          [](std::string_view model) -> std::optional<DiscoveredDevice> {
            // The returned model is spelled differently from the key, which makes the replacement
            // visible. VS8 finds nothing, so cases using it get no zemradb tag.
            if (model == "VA6LR") return Db("VA6-LR", "Access Point 6 Long-Range");
            return std::nullopt;
          }};
}

TEST(ScanAddress, MergesWhatAnswered) {
  struct Case {
    const char* name;
    Answers answers;
    std::vector<std::string> types;
    std::string mac, vendor, model, name_, family;
    // Cases without an echo leave this out and expect the 0 of an untouched record.
    int64_t ping = 0;
  };
  // After the label and the three answers come the expected tags, MAC, vendor, model, name, family
  // and ping. In the case answering everything, the Intel vendor of the echo's MAC gives way to
  // Corvane, the MAC becomes the UDP one, and the model goes from VA6LR to VA6-LR and back to
  // VA6LR.
  const Case cases[] = {
      {"echo with a MAC",
       {Echo(3, kMacIntel), {}, {}},
       {"ping", "arp", "oui"},
       kMacIntel,
       kIntel,
       "",
       "",
       "",
       3},
      {"echo without a MAC: no vendor", {Echo(1, ""), {}, {}}, {"ping"}, "", "", "", "", "", 1},
      {"echo with an unregistered MAC",
       {Echo(1, "02:00:00:00:00:01"), {}, {}},
       {"ping", "arp", "oui"},
       "02:00:00:00:00:01",
       "",
       "",
       "",
       "",
       1},
      {"only the HTTPS query", {{}, {}, Https("VGW")}, {"zemrapi"}, "", "Corvane", "VGW", "", ""},
      {"ICMP blocked: no ping, arp or oui for the UDP answer's MAC",
       {{}, Udp("02:74:76:0A:0B:0C", "ap-hall", "VA6LR"), {}},
       {"corvane", "zemradb"},
       "02:74:76:0A:0B:0C",
       "Corvane",
       "VA6-LR",
       "ap-hall",
       "corvane-network"},
      {"a maker's device answering everything",
       {Echo(2, kMacIntel), Udp("02:74:76:0A:0B:0C", "ap-hall", "VA6LR"), Https("VA6LR")},
       {"ping", "arp", "oui", "corvane", "zemradb", "zemrapi"},
       "02:74:76:0A:0B:0C",
       "Corvane",
       "VA6LR",
       "ap-hall",
       "corvane-network",
       2},
      {"a UDP answer without a hardware item empties the MAC",
       {Echo(2, kMacIntel), Udp("", "", "VS8"), {}},
       {"ping", "arp", "oui", "corvane"},
       "",
       "Corvane",
       "VS8",
       "",
       "",
       2},
      {"no host name: the database's product name",
       {{}, Udp("02:74:76:0A:0B:0C", "", "VA6LR"), {}},
       {"corvane", "zemradb"},
       "02:74:76:0A:0B:0C",
       "Corvane",
       "VA6-LR",
       "Access Point 6 Long-Range",
       "corvane-network"},
      {"an empty HTTPS model keeps the UDP one",
       {{}, Udp("", "h", "VS8"), Https("")},
       {"corvane", "zemrapi"},
       "",
       "Corvane",
       "VS8",
       "h",
       ""},
  };
  for (const Case& c : cases) {
    auto d =
        ScanAddress(make_address("198.18.0.7"), 500ms, FakeProbes({{"198.18.0.7", c.answers}}));
    // Fatal, because the checks below dereference d.
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->discoveryType, c.types) << c.name;
    EXPECT_EQ(d->net.ip, "198.18.0.7") << c.name;
    EXPECT_EQ(d->net.mac, c.mac) << c.name;
    EXPECT_EQ(d->identification.vendor, c.vendor) << c.name;
    EXPECT_EQ(d->identification.model, c.model) << c.name;
    EXPECT_EQ(d->identification.name, c.name_) << c.name;
    EXPECT_EQ(d->identification.family, c.family) << c.name;
    EXPECT_EQ(d->stats.ping, c.ping) << c.name;
    // Only the database sets a family, so an empty one means no lookup succeeded and no icon may
    // be set.
    if (c.family.empty()) {
      EXPECT_EQ(d->icon.sourceLarge, "") << c.name;
    } else {
      // The database's URLs, not its list of sizes.
      EXPECT_EQ(d->icon.sourceLarge, "https://h/l.png") << c.name;
      EXPECT_EQ(d->icon.sourceSmall, "https://h/s.png") << c.name;
      EXPECT_EQ(d->icon.zemradbId, "ic-1") << c.name;
      EXPECT_TRUE(d->icon.sources.empty()) << c.name;
    }
    if (c.answers.corvane) {
      EXPECT_EQ(d->stats.uptime, 86400) << c.name;
    }
  }
  // An address missing from the table gets no answer from the three probes, which must give no
  // record at all.
  EXPECT_FALSE(ScanAddress(make_address("198.18.0.8"), 500ms, FakeProbes({})));
}

TEST(ScanAddress, VendorOfTheSmallestBlock) {
  // 70:B3:D5 is the registration authority's own block, split into 36-bit blocks.
  DiscoveredDevice d;
  // Resolve drops the last byte and clears four more bits, giving 70B3D5F2F0, and searches the
  // 36-bit blocks for it before the 28- and 24-bit ones.
  d.net.mac = "70:B3:D5:F2:F0:01";
  loadFromOui(d);
  EXPECT_NE(d.identification.vendor, "");
  // Finding the authority's name here would mean that the enclosing 24-bit block had won over the
  // smaller one.
  EXPECT_EQ(d.identification.vendor.find("IEEE Registration Authority"), std::string::npos);
  EXPECT_EQ(d.discoveryType, std::vector<std::string>{"oui"});
}

std::vector<DiscoveredDevice> RunDiscover(const Context& ctx, const std::string& net, int prefix,
                                          const Probes& probes, int workers = 4) {
  Chan<DiscoveredDevice> results(10);
  std::vector<DiscoveredDevice> got;
  // Discover runs beside the receiving loop because more than ten records would fill the queue and
  // block it.
  std::thread t([&] { Discover(ctx, net, prefix, workers, 250ms, results, probes); });
  while (auto d = results.Recv()) got.push_back(std::move(*d));
  t.join();
  return got;
}

TEST(Discover, EveryAnsweringAddressOnceAndTheQueueClosed) {
  std::vector<Duration> timeouts;
  std::mutex mu;
  Probes p = FakeProbes({{"198.18.0.1", {Echo(1, kMacIntel), {}, {}}},
                         {"198.18.0.2", {{}, Udp("", "sw", "VS8"), {}}},
                         {"198.18.0.9", {{}, {}, Https("X")}},
                         {"198.18.1.1", {Echo(1, ""), {}, {}}}},
                        &timeouts, &mu);
  logger::ScopedCapture log;
  auto got = RunDiscover(Context::Background(), "198.18.0.0", 28, p);
  std::set<std::string> ips;
  for (const auto& d : got) ips.insert(d.net.ip);
  EXPECT_EQ(ips, (std::set<std::string>{"198.18.0.1", "198.18.0.2", "198.18.0.9"}));
  // The set above hides repeats; the count shows that no address was sent twice.
  EXPECT_EQ(got.size(), 3u);
  // A /28 has 16 addresses, less network and broadcast. The total of 42 also shows that an answer
  // to one probe does not skip the others.
  EXPECT_EQ(timeouts.size(), 14u * 3);  // three probes for each of 14 host addresses
  for (Duration t : timeouts) EXPECT_EQ(t, 250ms);
  EXPECT_TRUE(log->Has("INFO started for network 198.18.0.0/28"));
  EXPECT_TRUE(log->Has("INFO ended for network 198.18.0.0/28"));
  EXPECT_TRUE(log->Has("TRACE Discover: Nothing on 198.18.0.3"));
  EXPECT_TRUE(log->Has("TRACE device discovered on 198.18.0.9"));
}

TEST(Discover, ACancelledRunStillClosesItsQueue) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(
      RunDiscover(ctx, "198.18.0.0", 24, FakeProbes({{"198.18.0.1", {Echo(1, ""), {}, {}}}}))
          .empty());
  // A network that is no network: nothing, and still closed.
  logger::ScopedCapture log;
  EXPECT_TRUE(RunDiscover(Context::Background(), "not an address", 24, FakeProbes({})).empty());
  EXPECT_TRUE(log->Has("ERROR Discover: Invalid IP/mask"));
}

TEST(DiscoverVarnoRun, CompletesTheConsolesDevices) {
  testkit::TempDir dir("tv-varno-run");
  std::string file = dir / "list.json";
  // The temporary stream closes at the end of this statement, so the list is complete on disk
  // before the fake is given its path. The first MAC is in lower case with dashes, a form the
  // vendor lookup must accept.
  std::ofstream(file) << R"({"devices": [
    {"ip": "127.0.0.5", "mac": "00-1b-21-01-02-03", "icon_device_id": 4101, "name": "nas"},
    {"ip": "127.0.0.6", "mac": "", "icon_device_id": 0, "name": "no icon"}]})";
  util::testing::FakeConsole fake(file);
  if (!fake.ok()) GTEST_SKIP() << "the console fake did not start";
  // Set before the run's thread starts and removed after the join, since changing the environment
  // while another thread reads it is a data race.
  setenv("TIVORAN_STATIC_HOST", "static.lab.test", 1);
  varno::ConsoleOptions o;
  o.port = fake.port();
  o.host_name = "localhost";
  Chan<DiscoveredDevice> results(10);
  std::vector<DiscoveredDevice> got;
  std::thread t([&] { discovery::DiscoverVarno(Context::Background(), std::nullopt, results, o); });
  while (auto d = results.Recv()) got.push_back(std::move(*d));
  t.join();
  unsetenv("TIVORAN_STATIC_HOST");
  // Fatal, because both elements are indexed below.
  ASSERT_EQ(got.size(), 2u);
  // Indexing by position relies on one loop passing the records on in the order they were
  // received.
  EXPECT_EQ(got[0].discoveryType, (std::vector<std::string>{"varno", "oui"}));
  EXPECT_EQ(got[0].identification.vendor, kIntel);
  EXPECT_EQ(got[0].icon.sourceLarge, "https://static.lab.test/fingerprint/0/4101_257x257.png");
  EXPECT_EQ(got[0].icon.sourceSmall, "https://static.lab.test/fingerprint/0/4101_51x51.png");
  // No MAC: no "oui"; fingerprint id 0: no icon URLs.
  EXPECT_EQ(got[1].discoveryType, std::vector<std::string>{"varno"});
  EXPECT_EQ(got[1].icon.sourceLarge, "");
}

}  // namespace
}  // namespace tv::discovery
