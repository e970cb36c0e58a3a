/*
 * Checks the MAC conversion against a table of regular and odd inputs, then the JSON text of a
 * device record: empty, partly filled, and decoded and encoded again.
 */
#include "tivoran-discovery/utils/device.h"

#include <gtest/gtest.h>

namespace tv::discovery::utils {
namespace {

TEST(SanitizeMacTest, CanonicalForm) {
  // "AABBCC" has no separator, so it is one long group cut to "AA" and the other five are filled
  // with "00"; a seventh group is ignored.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
      {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
      {"a:b:c", "0A:0B:0C:00:00:00"},
      {"", "00:00:00:00:00:00"},
      {"AABBCC", "AA:00:00:00:00:00"},
      {"1:2:3:4:5:6:7", "01:02:03:04:05:06"},
      {"aa-bb:cc::ee-", "AA:BB:CC:00:EE:00"},  // mixed separators, empty groups
      {"abc:0def:1", "AB:0D:01:00:00:00"},     // long groups are cut, not checked
      {"zz:yy:xx:ww:vv:uu", "ZZ:YY:XX:WW:VV:UU"},
      {"::::::::", "00:00:00:00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeMac(c.in), c.want) << '"' << c.in << '"';
}

TEST(DiscoveredDeviceTest, JsonWritesEveryMemberInOrder) {
  DiscoveredDevice d;
  std::string empty = tv::json::Encode(d);
  // The whole text is compared, so renaming or reordering a member fails here. An empty
  // discoveryType gives [], but empty sources give null because that field is marked kNullIfEmpty.
  EXPECT_EQ(
      empty,
      R"({"discoveryType":[],"net":{"ip":"","ip6":"","hostname":"","mac":""},)"
      R"("identification":{"family":"","model":"","subsystemId":"","version":"","vendor":"","name":""},)"
      R"("stats":{"ping":0,"uptime":0,"isConfigured":false,"wiFiVersion":"","wiFiVersionNum":0,)"
      R"("wiFiExperience":0,"wiFiSignal":0,"downloadRateKbps":0,"uploadRateKbps":0},)"
      R"("icon":{"zemradbId":"","fingerprintId":0,"sources":null,"sourceLarge":"","sourceSmall":""}})");

  d.discoveryType = {std::string(kDiscoveryPing), std::string(kDiscoveryArp),
                     std::string(kDiscoveryOui)};
  d.net.ip = "198.18.0.7";
  d.net.mac = SanitizeMac("00-1b-c5-00-00-01");
  d.identification.vendor = "A & B <Labs>";
  d.stats.ping = 3;
  // Above 4,294,967,295, so a rate squeezed into 32 bits would not survive the round trip.
  d.stats.downloadRateKbps = 5'000'000'000;
  d.icon.sources = {{64, 32, "https://icons.example/a.png"}};
  std::string text = tv::json::Encode(d);
  EXPECT_NE(text.find(R"("discoveryType":["ping","arp","oui"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("vendor":"A \u0026 B \u003cLabs\u003e")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("sources":[{"x":64,"y":32,"url":"https://icons.example/a.png"}])"),
            std::string::npos)
      << text;

  DiscoveredDevice back;
  ASSERT_FALSE(tv::json::Decode(text, back));
  // Comparing the encoded texts covers every member in the JSON without needing an equality
  // operator on the record.
  EXPECT_EQ(tv::json::Encode(back), text);
  EXPECT_EQ(back.net.mac, "00:1B:C5:00:00:01");
  EXPECT_EQ(back.stats.downloadRateKbps, 5'000'000'000);
}

}  // namespace
}  // namespace tv::discovery::utils
