/*
 * Checks ReadSettings and OutputInterval through the real process environment. Each test first
 * writes a full set of good values, since variables set by one test stay for the next in the same
 * process, and then changes what it wants to examine.
 */
#include "daemon/speedtest/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace tv::speedtest::svc {
namespace {

const std::map<std::string, std::string> kGood = {
    {"TIVORAN_SERVER", "https://backend.test"},
    {"SPEED_EVALUATION_PINGS", "5"},
    {"SPEED_SERVER_COUNT", "3"},
    {"SPEED_REPORT_INTERVAL_MULTIPLIER", "10"},
    {"SPEED_REPORT_INTERVAL_MIN_MS", "200"},
    {"SPEED_REPORT_INTERVAL_MAX_MS", "1000"},
    {"SPEED_TEST_BUFFER_SIZE", "1024"},
    {"SPEED_DURATION_MIN_MILLIS", "3000"},
    {"SPEED_DURATION_MAX_MILLIS", "15000"},
};

// The last argument of setenv makes it overwrite, which is what undoes a bad value left by an
// earlier case.
void SetAll(const std::map<std::string, std::string>& values) {
  for (const auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 1);
}

TEST(SpeedtestSettingsTest, GoodValuesAreReadAsTheyStand) {
  SetAll(kGood);
  auto s = ReadSettings();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->server, "https://backend.test");
  EXPECT_EQ(s->evaluationPings, 5);
  EXPECT_EQ(s->serverCount, 3);
  EXPECT_EQ(s->bufferSizeKiB * 1024, 1048576);
  EXPECT_EQ(s->durationMaxMs, 15000);
  // A primary latency of 35.9 ms is 35 whole ms: a multiplier of 10 gives 350 ms, 2 gives the
  // minimum, 40 the maximum.
  EXPECT_EQ(s->OutputInterval(35), milliseconds(350));
  // The struct is changed directly, without another read: 2 * 35 = 70 is raised to 200, and 40 *
  // 35 = 1400 is lowered to 1000.
  s->intervalMultiplier = 2;
  EXPECT_EQ(s->OutputInterval(35), milliseconds(200));
  s->intervalMultiplier = 40;
  EXPECT_EQ(s->OutputInterval(35), milliseconds(1000));
  s->intervalMultiplier = INT64_MAX;
  EXPECT_EQ(s->OutputInterval(35), milliseconds(1000)) << "no overflow";
  s->intervalMinMs = 2000;  // crossed bounds: the maximum wins
  EXPECT_EQ(s->OutputInterval(35), milliseconds(1000));
}

TEST(SpeedtestSettingsTest, ValuesThatCannotWorkAreRefusedByName) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Text and an empty value must fail the minimum of 1 just as "0" does; the two huge numbers
  // exceed the limits of 2097151 KiB and 86400000 ms.
  for (const Case& c : {
           Case{"SPEED_EVALUATION_PINGS", "0"},
           Case{"SPEED_EVALUATION_PINGS", "five"},
           Case{"SPEED_SERVER_COUNT", "-1"},
           Case{"SPEED_REPORT_INTERVAL_MIN_MS", ""},
           Case{"SPEED_REPORT_INTERVAL_MAX_MS", "0"},
           Case{"SPEED_TEST_BUFFER_SIZE", "0"},
           Case{"SPEED_TEST_BUFFER_SIZE", "9007199254740993"},
           Case{"SPEED_DURATION_MIN_MILLIS", "0"},
           Case{"SPEED_DURATION_MAX_MILLIS", "-15000"},
           Case{"SPEED_DURATION_MAX_MILLIS", "999999999999999"},
       }) {
    // Resetting first leaves one bad variable per case, so the error can only be about that one.
    SetAll(kGood);
    setenv(c.name, c.value, 1);
    auto s = ReadSettings();
    ASSERT_FALSE(s.ok()) << c.name << "=" << c.value;
    // Position 0 means the message starts with the variable's name.
    EXPECT_EQ(s.error().Message().find(c.name), 0u) << s.error().Message();
  }
  SetAll(kGood);
  setenv("SPEED_SERVER_COUNT", "0", 1);
  EXPECT_TRUE(ReadSettings().ok()) << "no server chosen is the test's own failure";
}

}  // namespace
}  // namespace tv::speedtest::svc
