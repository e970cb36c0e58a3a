/*
 * Switches the debug logging on and off, compares what the loggers write and what the flags hold,
 * and ends a child process through Fatal.
 */
#include "speedtest/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tv::speedtest::log {
namespace {

TEST(SpeedtestLogTest, SwitchSetsLoggersAndFlags) {
  EXPECT_FALSE(IsDebugLogEnabled());
  EXPECT_FALSE(HTTP);
  testing::internal::CaptureStdout();
  I.Print("hidden");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  SetDebugLogEnabled(true, "st-");
  for (bool flag : {API_DIR, API_GENERAL, HTTP, CLI, CLI_PERF, EVAL, SPEEDTEST, SERVER, MDNS})
    EXPECT_TRUE(flag);
  EXPECT_FALSE(TCP);
  testing::internal::CaptureStdout();
  I.Printf("count %d", 3);
  W.Print("careful");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::MatchesRegex("st-I: [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} count 3\n"
                                         "st-W: [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} careful\n"));
  // The switch is global to the process, so it is put back for tests that run after this one.
  SetDebugLogEnabled(false, "");
  EXPECT_FALSE(HTTP);
  EXPECT_FALSE(IsDebugLogEnabled());
}

TEST(SpeedtestLogDeathTest, FatalEndsWithExitCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors show that fatal adds no prefix or time while logging is off; Print supplies the
  // newline.
  EXPECT_EXIT(fatal.Fatal("broken"), ::testing::ExitedWithCode(1), "^broken\n$");
}

}  // namespace
}  // namespace tv::speedtest::log
