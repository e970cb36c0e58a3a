#include "tivoran-discovery/logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace tv::discovery::logger {
namespace {

// Points the original standard error at a temporary file while `fn` runs; returns what was
// written there.
template <class F>
std::string CaptureDefaultOutput(F fn) {
  FILE* tmp = std::tmpfile();
  int fd = OriginalStderr();
  int saved = ::dup(fd);
  ::dup2(::fileno(tmp), fd);
  fn();
  ::dup2(saved, fd);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// Starts the module again as the process would with the variable set (or unset for nullptr).
void StartWith(const char* value) {
  if (value)
    ::setenv("TIVORAN_DISCOVERY_LOG_LEVEL", value, 1);
  else
    ::unsetenv("TIVORAN_DISCOVERY_LOG_LEVEL");
  InitFromEnvironment();
}

class DiscoveryLoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { StartWith(nullptr); }
};

// One line per operation; returns the level words that came out, in order.
std::string LevelsWritten() {
  std::string out = CaptureDefaultOutput([] {
    Logger().Trace("t");
    Logger().Debug("d");
    Logger().Info("i");
    Logger().Warnf("w%d", 1);
    Logger().Error("e");
  });
  std::string words;
  std::regex word(" (TRACE|DEBUG|INFO|WARN|ERROR): ");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), word); it != std::sregex_iterator();
       ++it) {
    if (!words.empty()) words += ' ';
    words += (*it)[1].str();
  }
  return words;
}

TEST_F(DiscoveryLoggerTest, VariableSetsTheThreshold) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {nullptr, "INFO WARN ERROR"},
      {"", "INFO WARN ERROR"},
      {"DEBUG", "INFO WARN ERROR"},  // words are matched exactly
      {" debug", "INFO WARN ERROR"},
      {"silent", ""},
      {"error", "ERROR"},
      {"warn", "WARN ERROR"},
      {"info", "INFO WARN ERROR"},
      {"debug", "DEBUG INFO WARN ERROR"},
      {"trace", "TRACE DEBUG INFO WARN ERROR"},
  };
  for (const auto& c : cases) {
    StartWith(c.value);
    EXPECT_EQ(LevelsWritten(), c.written)
        << "TIVORAN_DISCOVERY_LOG_LEVEL=" << (c.value ? c.value : "(unset)");
  }
}

TEST_F(DiscoveryLoggerTest, DefaultLineFormat) {
  StartWith("trace");
  std::string out = CaptureDefaultOutput([] {
    Logger().Infof("Using gateway URL: %s", "http://198.18.0.1:8901/speedtest/lan");
    Logger().Tracef("OUI: No vendor found for MAC %s", "00:00:00:00:00:00");
    // A device's answer in a line cannot end it and forge another.
    Logger().Tracef("Corvane: parsing response: %s", "lab\n2024/05/01 13:45:07  ERROR: x");
  });
  std::regex line(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  INFO: Using gateway URL: http://198\.18\.0\.1:8901/speedtest/lan\n)"
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  TRACE: OUI: No vendor found for MAC 00:00:00:00:00:00\n)"
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  TRACE: Corvane: parsing response: lab\\n2024/05/01 13:45:07  ERROR: x\n)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

}  // namespace
}  // namespace tv::discovery::logger
