/*
 * Pins the edge cases of environment parsing, the cached running check, series thinning, expiry
 * and IPv4 arithmetic. Time comes from a fake clock and commands from a fake runner, so the
 * interval and time-out cases need neither waiting nor a real process. The running-check test is
 * one sequence: each step relies on the clock and cache left by the step before.
 */
#include "util.h"

#include <gtest/gtest.h>

#include "env.h"
#include "io/command.h"

namespace tv::util {
namespace {

// Only an optional single sign followed by digits counts as a number. A leading space, a unit, an
// exponent or a hex prefix makes the whole value 0, and so does a number one above the int64_t
// maximum: it is not clamped.
TEST(GetEnvInt, Table) {
  struct Case {
    const char* value;  // null: unset
    int64_t want;
  } cases[] = {
      {"10", 10},
      {"+10", 10},
      {"-3", -3},
      {"", 0},
      {" 10", 0},
      {"10ms", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("TV_TEST_INT", c.value, 1);
    else
      unsetenv("TV_TEST_INT");
    EXPECT_EQ(GetEnvInt("TV_TEST_INT"), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("TV_TEST_INT");
  EXPECT_EQ(GetEnvString("TV_TEST_INT"), "");
  setenv("TV_TEST_STR", "x y", 1);
  EXPECT_EQ(GetEnvString("TV_TEST_STR"), "x y");
}

// Records the words of each command and answers with `next`. It ignores the time limit, so a test
// stages a time-out by putting that error into `next`.
class FakeRunner : public CommandRunner {
 public:
  CommandResult next;
  std::vector<std::vector<std::string>> calls;
  CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    calls.push_back(words);
    return next;
  }
};

// The cache counts from the service's start: a first question a minute in is checked.
TEST(AppRunningCheck, TheProcessWideCacheStartsWithTheProcess) {
  const TimePoint asked = SystemClock().Now();
  EXPECT_LT(DefaultAppRunningChecker().started(), asked);
}

TEST(AppRunningCheck, CachesForTheIntervalAndReadsTimeOutAsRunning) {
  FakeRunner runner;
  CommandRunner* prev = SetCommandRunner(&runner);
  FakeClock clock;
  AppRunningChecker checker(std::make_shared<PowerShellAppProbe>(), clock);
  setenv("APP_RUNNING_CHECK_SECONDS", "60", 1);

  // Error output alone, with no error set, must already read as "not running".
  runner.next.err = "Get-Process : Cannot find a process with the name";
  clock.Advance(seconds(30));
  EXPECT_TRUE(checker.Check()) << "the first interval after the start answers running";
  EXPECT_TRUE(runner.calls.empty());
  // 30 + 31 = 61 seconds since construction, just past the interval of 60; at exactly 60 the
  // cached answer would still serve.
  clock.Advance(seconds(31));
  EXPECT_FALSE(checker.Check());
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"powershell", "-Command", "Get-Process",
                                                       "-Name", "'tivoran-desktop'"}));
  EXPECT_FALSE(checker.Check());
  EXPECT_EQ(runner.calls.size(), 1u) << "within the interval the cached answer serves";

  unsetenv("APP_RUNNING_CHECK_SECONDS");  // unset: every call checks
  runner.next = CommandResult{};
  runner.next.error = Wrap(ErrCommandTimedOut(), "command timed out after 10s");
  // Even with an interval of 0 the clock has to move, or the cached "not running" would be
  // returned.
  clock.Advance(seconds(1));
  EXPECT_TRUE(checker.Check());
  // An error other than a time-out reads as "not running" even though the error output is empty.
  runner.next = CommandResult{"", "", NewError("exit status 1")};
  clock.Advance(seconds(1));
  EXPECT_FALSE(checker.Check());
  EXPECT_EQ(runner.calls.size(), 3u);
  SetCommandRunner(prev);
}

TEST(AggregateSeriesToPointNum, Examples) {
  auto seq = [](int n) {
    std::vector<int64_t> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
  };
  // 49 values are fewer than the 50 asked for and come back as they are; 50 values give a step of
  // 1, where each average is the value itself.
  EXPECT_EQ(AggregateSeriesToPointNum(seq(49), 50), seq(49));
  EXPECT_EQ(AggregateSeriesToPointNum(seq(50), 50), seq(50));
  auto hundred = AggregateSeriesToPointNum(seq(100), 50);
  ASSERT_EQ(hundred.size(), 50u);
  EXPECT_EQ(hundred[0], 1);    // (1+2)/2
  EXPECT_EQ(hundred[49], 99);  // (99+100)/2
  auto odd = AggregateSeriesToPointNum(seq(149), 50);
  // 149 / 50 gives a step of 2: 74 pairs and then 149 alone, whose average is itself.
  ASSERT_EQ(odd.size(), 75u);
  EXPECT_EQ(odd.back(), 149);
  EXPECT_EQ(AggregateSeriesToPointNum({1, 2}, 1), std::vector<int64_t>{1});
  // The sum is -7, and -7 / 2 is -3 in C++; rounding down would give -4.
  EXPECT_EQ(AggregateSeriesToPointNum({-3, -4}, 1), std::vector<int64_t>{-3})
      << "truncates toward zero";
  EXPECT_EQ(AggregateSeriesToPointNum(seq(5), 0), seq(5));
}

TEST(IsExpired, MarginOnBothSides) {
  FakeClock clock;
  int64_t t =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
  // The limit is t + 30 s, and the steps below put the clock before it, exactly on it and one
  // millisecond past it.
  EXPECT_FALSE(IsExpired(t, seconds(30), clock));
  clock.Advance(seconds(30));
  EXPECT_FALSE(IsExpired(t, seconds(30), clock)) << "strictly later";
  clock.Advance(milliseconds(1));
  EXPECT_TRUE(IsExpired(t, seconds(30), clock));
  // A negative margin moves the limit back: t + 60 s - 90 s is t - 30 s, already past.
  EXPECT_TRUE(IsExpired(t + 60000, -seconds(90), clock));
}

TEST(Addresses, MasksAndNextAddress) {
  // "ffff::" is valid IPv6 but not IPv4-mapped, so it gives 0 just as unreadable text does.
  const std::pair<const char*, int> masks[] = {
      {"255.255.255.0", 24}, {"255.255.255.255", 32},    {"0.0.0.0", 0}, {"255.0.255.0", 24},
      {"255.255.240.0", 20}, {"::ffff:255.255.0.0", 16}, {"ffff::", 0},  {"garbage", 0}};
  for (const auto& [mask, want] : masks) EXPECT_EQ(SubnetMaskToCidr(mask), want) << mask;
  EXPECT_EQ(NextIPv4("192.168.1.0"), "192.168.1.1");
  EXPECT_EQ(NextIPv4("192.168.1.255"), "192.168.1.0") << "wraps without a carry";
  EXPECT_EQ(NextIPv4("::ffff:10.0.0.1"), "10.0.0.2");
  EXPECT_EQ(NextIPv4("fe80::1"), std::nullopt);
  EXPECT_EQ(NextIPv4(""), std::nullopt);
}

}  // namespace
}  // namespace tv::util
