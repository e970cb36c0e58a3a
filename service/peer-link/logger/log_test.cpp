/*
 * Checks where a line ends up: the first test points descriptor 2 at a temporary file and reads
 * back what the standard-error logger wrote, the second nests two scoped capture loggers.
 */
#include "peer-link/logger/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "kit/files.h"
#include "kit/testing/temp_dir.h"
#include "peer-link/logger/capture.h"

namespace tv::peerlink::logger {
namespace {

TEST(PeerLinkLogger, WritesEscapedLinesToStandardErrorUntilAUserInstallsOne) {
  testkit::TempDir dir("tv-peerlink-log");
  std::string path = dir / "stderr";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Keeps the real standard error, so that descriptor 2 is back in place before the result is
  // checked and reported.
  int saved = dup(2);
  dup2(fd, 2);
  SetLogger(nullptr);
  Warningf("refused %s", "forged\nERROR: line");
  dup2(saved, 2);
  close(saved);
  close(fd);
  // The line feed in the argument arrives as a backslash and an n, so the forged text cannot start
  // a line.
  EXPECT_EQ(*ReadFile(path), "WARNING: refused forged\\nERROR: line\n");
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
