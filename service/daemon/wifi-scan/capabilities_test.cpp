#include "daemon/wifi-scan/capabilities.h"

#include <gtest/gtest.h>

namespace tv::wifiscan {
namespace {

TEST(WifiScanSpeedCapabilities, RatesOfTheMcsTables) {
  struct Case {
    uint8_t generation;
    uint16_t width;
    uint8_t ss, mcs;
    uint16_t mbps;
  };
  const Case cases[] = {
      {6, 80, 2, 11, 1201},                          // 802.11ax
      {5, 80, 2, 9, 867},                            // 802.11ac
      {4, 40, 2, 7, 300},                            // 802.11n
      {4, 20, 1, 7, 72},                             // HT MCS 7, short GI: 72.2
      {4, 20, 1, 0, 7},                              // HT MCS 0: 7.2
      {4, 40, 4, 7, 600},                            // HT MCS 31
      {5, 160, 8, 9, 6933},                          // VHT 160 MHz, 8 streams: 6933.3
      {5, 20, 1, 8, 87},                             // VHT MCS 8: 86.7
      {5, 80, 1, 9, 433},      {6, 20, 1, 11, 143},  // HE MCS 11, 0.8 us GI: 143.4
      {6, 160, 2, 11, 2402},   {6, 40, 1, 0, 17},    // HE MCS 0: 17.2
      {7, 320, 1, 13, 2882},                         // EHT MCS 13: 2882.4
      {7, 320, 16, 13, 46118}, {7, 80, 2, 13, 1441}, {6, 320, 2, 11, 0},  // no 320 MHz in 802.11ax
      {4, 320, 2, 7, 0},       {3, 20, 1, 7, 19},  // other generations: HT subcarriers, HE symbols
      {5, 80, 0, 255, 0},                          // MCS 255 (no HT MCS): no rate
      {6, 80, 2, 14, 72},                          // extra rows read as BPSK 1/2
  };
  for (const auto& c : cases) {
    Network n;
    n.wifiType = c.generation;
    n.mcsInfo.ss = c.ss;
    n.mcsInfo.mcsIndex = c.mcs;
    EXPECT_EQ(CalculateSpeedCapabilities(n, c.width), c.mbps)
        << int(c.generation) << " " << c.width << " " << int(c.ss) << " " << int(c.mcs);
  }
}

TEST(WifiScanCenterFrequency, ChannelConfigurations) {
  struct Case {
    uint16_t channel, width;
    bool above;
    uint16_t band;
    uint16_t mhz;  // 0: unsupported
  };
  const Case cases[] = {
      {6, 20, false, 2400, 2437},  {6, 40, true, 2400, 2447},    {6, 40, false, 2400, 2427},
      {42, 80, false, 5000, 5210}, {50, 160, false, 5000, 5250}, {155, 80, false, 5000, 5775},
      {36, 80, false, 5000, 0},    {37, 20, false, 6000, 6135},  {1, 320, false, 6000, 0},
      {36, 20, false, 5000, 5180}, {6, 30, false, 2400, 0},      {6, 20, false, 900, 30},
      {14, 20, false, 2400, 2484},  // channel 14 lies 12 MHz above channel 13
      {13, 20, false, 2400, 2472},
  };
  for (const auto& c : cases) {
    auto r = CalculateCenterFrequency(c.channel, c.width, c.above, c.band);
    if (c.mhz == 0) {
      ASSERT_FALSE(r.ok()) << c.channel << "_" << c.width;
      EXPECT_EQ(r.error().Message(), "unsupported channel configuration");
    } else {
      ASSERT_TRUE(r.ok()) << c.channel << "_" << c.width;
      EXPECT_EQ(*r, c.mhz) << c.channel << "_" << c.width;
    }
  }
}

TEST(WifiScanFrequencyInfo, FallsBackToIsolationKeysAndWraps) {
  IsolationKeys keys{{5000, {{"36_80", 5210}}}, {2400, {}}, {6000, {}}};
  Network n;
  n.channel = 36;
  n.channelWidth = 80;
  n.channelBand = 5000;
  ASSERT_FALSE(CalculateCenterFrequency(36, 80, false, 5000).ok());
  SetFrequencyInfo(n, keys);
  EXPECT_EQ(n.frequencyInfo, (FrequencyInfo{5210, 5170, 5250}));

  Network known = n;
  known.frequencyInfo = {5290, 0, 0};
  SetFrequencyInfo(known, keys);
  EXPECT_EQ(known.frequencyInfo, (FrequencyInfo{5290, 5250, 5330}));

  Network missing = n;
  missing.channel = 40;
  missing.frequencyInfo = {};
  SetFrequencyInfo(missing, keys);
  EXPECT_EQ(missing.frequencyInfo, (FrequencyInfo{0, 65496, 40}));
  EXPECT_GT(missing.frequencyInfo.lower, missing.frequencyInfo.upper);
}

TEST(WifiScanDistance, FreeSpaceEstimate) {
  struct Case {
    uint16_t mhz;
    double rssi;
    uint16_t metres;
  };
  const Case cases[] = {
      {5000, -60, 5},
      {2400, -70, 31},
      {6000, -30, 0},
      {2400, -90, 314},
      {5000, 60, 5},
      // d is about 9.9e7 m: kept as a 32-bit integer, then cut to 16 bits.
      {2400, -200, static_cast<uint16_t>(int32_t(99377658))},
      // No frequency or an absurd RSSI must not be an undefined conversion.
      {0, -60, static_cast<uint16_t>(INT32_MAX)},
      {5000, 1e300, static_cast<uint16_t>(INT32_MAX)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CalculateDistanceFromRssi(c.mhz, c.rssi), c.metres) << c.mhz << " " << c.rssi;
}

}  // namespace
}  // namespace tv::wifiscan
