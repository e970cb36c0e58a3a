/*
 * Checks that log lines from the discovery module, the peer-link library and the command runner
 * reach the service's logger with the right level and prefix. Each test makes a capturing logger
 * active, installs one adapter, logs through the library's own interface and compares the captured
 * lines. These loggers are process-wide, so the fixture resets them after each test; otherwise an
 * installed adapter would leak into the next one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/logger/capture.h"
#include "daemon/logger/command_adapter.h"
#include "daemon/logger/discovery_adapter.h"
#include "daemon/logger/log.h"
#include "daemon/logger/peerlink_adapter.h"
#include "io/command.h"
#include "peer-link/logger/log.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::logger {
namespace {

// Puts the service's logger and the libraries' own loggers back after each test.
class LogAdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActive(service_); }
  void TearDown() override {
    SetActive(std::make_shared<StdOutLogger>(7));
    peerlink::logger::SetLogger(nullptr);
    util::SetCommandLogger(nullptr);
    ::unsetenv("TIVORAN_DISCOVERY_LOG_LEVEL");
    // The variable must be gone before this call, which reads the environment again and would
    // otherwise keep the trace level.
    discovery::logger::InitFromEnvironment();
  }
  // GoogleTest builds a new fixture for each test, so every test starts with no captured lines.
  std::shared_ptr<CaptureLogger> service_ = std::make_shared<CaptureLogger>();
};

TEST_F(LogAdaptersTest, DiscoveryLinesGoToTheServiceLogWithTheModulesPrefixAndNoTrace) {
  namespace dl = discovery::logger;
  // The module set to its most verbose level: its trace lines still stay out of the service's log.
  ::setenv("TIVORAN_DISCOVERY_LOG_LEVEL", "trace", 1);
  // Sets up the module's own logger first, so that installing the adapter has something to
  // replace.
  dl::InitFromEnvironment();
  InstallDiscoveryLogger();
  EXPECT_EQ(dynamic_cast<dl::DefaultDiscoveryLogger*>(&dl::Logger()), nullptr)
      << "the module's default logger must be out of the way once the adapter is installed";

  dl::Logger().Warnf("Discover: %d devices", 3);
  dl::Logger().Trace("dropped");
  dl::Logger().Tracef("dropped %s", "too");
  dl::Logger().Debugf("d %s", "x");
  dl::Logger().Info("i");
  dl::Logger().Error("e");
  dl::Logger().Errorf("e%d", 2);
  EXPECT_EQ(service_->Lines(), (std::vector<std::string>{
                                   "WARNING: tivoran-discovery: Discover: 3 devices",
                                   "DEBUG: tivoran-discovery: d x",
                                   "INFO: tivoran-discovery: i",
                                   "ERROR: tivoran-discovery: e",
                                   "ERROR: tivoran-discovery: e2",
                               }));
}

TEST_F(LogAdaptersTest, PeerLinkKeepsLevelsAndSkipsFormattingBelowThePriority) {
  InstallPeerLinkLogger();
  peerlink::logger::Noticef("allocation %d refreshed", 7);
  peerlink::logger::Errorf("bind failed: %s", "EADDRINUSE");
  EXPECT_EQ(service_->Lines(), (std::vector<std::string>{"NOTICE: allocation 7 refreshed",
                                                         "ERROR: bind failed: EADDRINUSE"}));

  int formatted = 0;
  // Replaces the capturing logger with one at priority 3, which drops debug and info lines. The
  // count staying at 0 shows that the level is checked before the argument is turned into text.
  SetActive(std::make_shared<StdOutLogger>(3));
  peerlink::logger::Debugf("%v", Counted{&formatted});
  peerlink::logger::Infof("%v", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
}

// Runs nothing: the test is about the line, not the command.
class NoRunner : public util::CommandRunner {
 public:
  util::CommandResult Run(Duration, const std::vector<std::string>&, bool) override { return {}; }
};

TEST_F(LogAdaptersTest, TheCommandRunnersLineIsADebugLineOfTheServiceLog) {
  NoRunner runner;
  // The runner lives on this test's stack, so the previous one must be put back before the test
  // returns. The checks in between are EXPECT, not ASSERT, so a failed one still reaches that last
  // line.
  util::CommandRunner* previous = util::SetCommandRunner(&runner);
  (void)util::StartCommand(seconds(10), {"id", "-u"}, true);
  EXPECT_TRUE(service_->Lines().empty()) << "no line before the service installs its adapter";
  InstallCommandLogger();
  (void)util::StartCommand(seconds(10), {"id", "-u"}, true);
  EXPECT_EQ(service_->Lines(), std::vector<std::string>{"DEBUG: running '[id -u]' for 10s"});
  util::SetCommandRunner(previous);
}

}  // namespace
}  // namespace tv::logger
