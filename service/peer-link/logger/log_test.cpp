#include "peer-link/logger/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "daemon/logger/capture.h"
#include "daemon/logger/log.h"
#include "kit/files.h"
#include "kit/testing/temp_dir.h"
#include "peer-link/logger/capture.h"
#include "peer-link/logger/service_adapter.h"

namespace tv::peerlink::logger {
namespace {

// Counts how often it is formatted.
struct Counted {
  int* formatted;
  std::string String() const {
    ++*formatted;
    return "counted";
  }
};

TEST(PeerLinkLogger, WritesEscapedLinesToStandardErrorUntilAUserInstallsOne) {
  testkit::TempDir dir("tv-peerlink-log");
  std::string path = dir / "stderr";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int saved = dup(2);
  dup2(fd, 2);
  SetLogger(nullptr);
  Warningf("refused %s", "forged\nERROR: line");
  dup2(saved, 2);
  close(saved);
  close(fd);
  EXPECT_EQ(*ReadFile(path), "WARNING: refused forged\\nERROR: line\n");
}

TEST(PeerLinkLogger, TheServiceAdapterKeepsLevelsAndSkipsFormattingBelowThePriority) {
  auto service = std::make_shared<tv::logger::CaptureLogger>();
  tv::logger::SetActive(service);
  tv::logger::InstallPeerLinkLogger();
  Noticef("allocation %d refreshed", 7);
  Errorf("bind failed: %s", "EADDRINUSE");
  EXPECT_EQ(service->Lines(), (std::vector<std::string>{"NOTICE: allocation 7 refreshed",
                                                        "ERROR: bind failed: EADDRINUSE"}));

  int formatted = 0;
  tv::logger::SetActive(std::make_shared<tv::logger::StdOutLogger>(3));
  Debugf("%v", Counted{&formatted});
  Infof("%v", Counted{&formatted});
  EXPECT_EQ(formatted, 0);

  tv::logger::SetActive(std::make_shared<tv::logger::StdOutLogger>(7));
  SetLogger(nullptr);
}

TEST(PeerLinkLogger, ScopedLoggerPutsThePreviousOneBack) {
  auto outer = std::make_shared<CaptureLogger>();
  ScopedLogger first(outer);
  {
    auto inner = std::make_shared<CaptureLogger>();
    ScopedLogger second(inner);
    Info("inner");
    EXPECT_EQ(inner->Lines(), std::vector<std::string>{"INFO: inner"});
  }
  Info("outer");
  EXPECT_EQ(outer->Lines(), std::vector<std::string>{"INFO: outer"});
}

}  // namespace
}  // namespace tv::peerlink::logger
