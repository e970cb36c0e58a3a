/*
 * Checks the path from the console's JSON to discovered devices, and the rules by which
 * ApiNetworkData decides to fetch again. Decoding, conversion and the /24 test work on values in
 * memory. The ConsoleQueries tests talk to a fake console on the loopback network, whose mode
 * selects how it answers. The refetch test replaces both the clock and the fetch function, so
 * hours pass at once and no network is used.
 */
#include "daemon/util/varno_topology.h"

#include <gtest/gtest.h>

#include "daemon/util/api_network_data.h"
#include "kit/testing/console_fake.h"

namespace tv::util {
namespace {

// The unknown key "firmware" must not disturb the decoding. Decode returns an error object, so
// false means success.
TEST(DeviceNetworkInfo, ReadsWhatTheConsoleSends) {
  DeviceNetworkInfo info;
  ASSERT_FALSE(json::Decode(
      R"({"channel":36,"noise":-95,"signal":-54,"link_download_rate_kbps":1201000.5,
          "uplink_devices":[{"display_name":"AP","number_of_clients":7,"sku":"VA-6"}],
          "firmware":"7.1","wifi_experience":96})",
      info));
  EXPECT_EQ(info.Noise, -95);
  EXPECT_EQ(info.LinkDownloadRateKbps, 1201000.5);
  ASSERT_EQ(info.UplinkDevices.size(), 1u);
  EXPECT_EQ(info.UplinkDevices[0].NumberOfClients, 7u);

  // A value that does not fit its field makes the whole answer unreadable.
  for (const char* bad : {R"({"channel":-1})", R"({"noise":40000})", R"({"signal":"weak"})",
                          R"({"wifi_experience":1.5})", R"([])", ""}) {
    DeviceNetworkInfo d;
    // The causes differ: -1 does not fit the unsigned channel, 40000 is above the int16_t maximum
    // of 32767, text and a fraction are no integers, and an array or empty input is no object.
    EXPECT_TRUE(json::Decode(bad, d)) << bad;
  }
}

TEST(VarnoTopology, DevicesBecomeDiscoveredDevices) {
  std::vector<varnoProxyDevice> devices(1);
  auto& d = devices[0];
  d.Experience = 96;
  d.Hostname = "lab-ap";
  d.IconDeviceZemradbId = "zdb-ap-6";
  d.IconDeviceId = 4103;
  d.IconEngineId = 740;
  d.LinkDownloadRateKbps = 866000;
  d.LinkUploadRateKbps = 433000;
  d.Ip = "198.18.0.3";
  // Dashes and lower case on purpose: the converted record must show colons and upper case.
  d.Mac = "02-74-76-41-50-0a";
  d.Model = "VA-6";
  d.Name = "Lab Access Point";
  d.RadioProtocol = "ax";
  d.Signal = -40;
  auto out = toDiscoveredDevices(devices);
  ASSERT_EQ(out.size(), 1u);
  // Comparing the whole encoded text also pins the field names, their order and the defaults of
  // fields the console does not fill. The "ax" protocol gives Wi-Fi version number 6, and the icon
  // engine id 740 does not appear at all.
  EXPECT_EQ(json::Encode(out[0]),
            R"({"discoveryType":["varno"],)"
            R"("net":{"ip":"198.18.0.3","ip6":"","hostname":"lab-ap","mac":"02:74:76:41:50:0A"},)"
            R"("identification":{"family":"","model":"VA-6","subsystemId":"","version":"",)"
            R"("vendor":"","name":"Lab Access Point"},)"
            R"("stats":{"ping":0,"uptime":0,"isConfigured":false,"wiFiVersion":"ax",)"
            R"("wiFiVersionNum":6,"wiFiExperience":96,"wiFiSignal":-40,)"
            R"("downloadRateKbps":866000,"uploadRateKbps":433000},)"
            R"("icon":{"zemradbId":"zdb-ap-6","fingerprintId":4103,"sources":null,)"
            R"("sourceLarge":"","sourceSmall":""}})");
  // A protocol name that is not recognised gives version number 0 and does not drop the device.
  d.RadioProtocol = "wifi9";
  EXPECT_EQ(toDiscoveredDevices(devices)[0].stats.wiFiVersionNum, 0);
}

// Two empty strings are equal but still give false, because both sides must parse as IPv4 before
// any byte is compared.
TEST(VarnoTopology, SameSlash24) {
  struct Case {
    const char *address, *gateway;
    bool want;
  } cases[] = {
      {"192.168.1.20", "192.168.1.1", true}, {"192.168.2.20", "192.168.1.1", false},
      {"::ffff:10.0.0.9", "10.0.0.1", true}, {"fe80::1", "10.0.0.1", false},
      {"10.0.0.9", "not an address", false}, {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isInGatewayNetwork(c.address, c.gateway), c.want) << c.address << " " << c.gateway;
}

class ConsoleQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no query runs without a
    // console.
    ASSERT_TRUE(console_.ok()) << "the fake console did not start";
    options_.port = console_.port();
    options_.host_name = "localhost";  // resolves from the hosts file, never through DNS
    // Short, so that the modes in which the console stalls end quickly.
    options_.timeout = std::chrono::milliseconds(700);
  }
  testing::FakeConsole console_;
  ConsoleOptions options_;
};

TEST_F(ConsoleQueries, DeviceListFromTheProbeAddressOrTheHostName) {
  // 127.0.0.0 is probed at 127.0.0.1, where the console listens.
  auto found = FetchVarnoData("127.0.0.0", options_);
  // The fake console's normal list has seven devices; the same count below shows that the host
  // name route reaches the same console.
  ASSERT_EQ(found.size(), 7u);
  EXPECT_EQ(found[2].identification.name, "Lab Access Point");
  EXPECT_EQ(found[2].net.mac, "02:74:76:41:50:00");

  // Nothing at 127.0.0.6: the host name resolves to 127.0.0.1 inside the same /24.
  EXPECT_EQ(FetchVarnoData("127.0.0.5", options_).size(), 7u);
  // From another /24 the host name's address is outside the network and ignored.
  EXPECT_TRUE(FetchVarnoData("127.0.1.0", options_).empty());
  // An IPv6 gateway has no probe address, so the result is empty before any query.
  EXPECT_TRUE(FetchVarnoData("fe80::1", options_).empty());
}

// Covers a refused status, broken or oversized content and a server that answers late or not at
// all; the caller must see the same empty list for each.
TEST_F(ConsoleQueries, EveryFailureIsAnEmptyList) {
  for (const char* mode : {"status:401", "error", "invalid", "huge", "slow:30", "silent"}) {
    console_.SetMode(mode);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(getVarnoTopology("127.0.0.1", options_).empty()) << mode;
    // Ended by the query's limit, long before the slow server's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << mode;
  }
  // A good answer at the end shows that the empty lists came from the modes and not from a console
  // that had died.
  console_.SetMode("normal");
  EXPECT_EQ(getVarnoTopology("127.0.0.1", options_).size(), 7u);
}

TEST(ApiNetworkData, RefetchRulesAndTheLoweredGateway) {
  FakeClock clock;
  std::vector<std::string> asked;
  std::vector<discovery::utils::DiscoveredDevice> answer(2);
  std::mutex mu;
  auto data = ApiNetworkData::Create(clock, [&](const std::string& gw) {
    // The recorder and the canned answer are captured by reference, so clearing `answer` later
    // changes what the next fetch returns.
    std::lock_guard l(mu);
    asked.push_back(gw);
    return answer;
  });
  EXPECT_TRUE(data->NeedDataRefetch("192.168.1.0")) << "never fetched";

  data->GetNetworkData("192.168.1.1");
  // Waiting after each request keeps `asked` in a fixed order and lets the test read it once the
  // fetches are done.
  data->WaitFetches();
  // The second request also reaches the fetch function, although the address is the same after
  // lowering and the clock has not moved.
  data->GetNetworkData("192.168.1.0");
  data->WaitFetches();
  data->GetNetworkData("10.0.0.11");
  data->WaitFetches();
  // FetchVarnoData probes one above: a .1 gateway is lowered so the probe lands on it.
  EXPECT_EQ(asked, (std::vector<std::string>{"192.168.1.0", "192.168.1.0", "10.0.0.11"}));
  EXPECT_EQ(data->Data().size(), 2u);
  EXPECT_EQ(data->DefaultGw(), "10.0.0.11");

  // 59 minutes, and then 61 with the next step, lie on both sides of the one-hour limit.
  clock.Advance(std::chrono::minutes(59));
  EXPECT_FALSE(data->NeedDataRefetch("10.0.0.11")) << "devices keep the data for an hour";
  EXPECT_TRUE(data->NeedDataRefetch("10.0.0.12")) << "another address is stale at once";
  clock.Advance(std::chrono::minutes(2));
  EXPECT_TRUE(data->NeedDataRefetch("10.0.0.11"));

  // An empty fetch keeps the devices, stamps the time, and lives five minutes.
  answer.clear();
  data->GetNetworkData("10.0.0.11");
  data->WaitFetches();
  EXPECT_EQ(data->Data().size(), 2u);
  EXPECT_FALSE(data->NeedDataRefetch("10.0.0.11"));

  auto empty = ApiNetworkData::Create(
      clock, [](const std::string&) { return std::vector<discovery::utils::DiscoveredDevice>{}; });
  empty->GetNetworkData("10.0.0.1");
  empty->WaitFetches();
  // Ages count from this object's own fetch, so the hours already on the shared clock do not
  // matter; 4 and then 6 minutes enclose the five-minute limit.
  clock.Advance(std::chrono::minutes(4));
  EXPECT_FALSE(empty->NeedDataRefetch("10.0.0.1"));
  clock.Advance(std::chrono::minutes(2));
  EXPECT_TRUE(empty->NeedDataRefetch("10.0.0.1")) << "nothing found: stale after five minutes";
}

}  // namespace
}  // namespace tv::util
