/*
 * Checks that an atomic write either replaces the file whole or leaves the old one alone, and that
 * a missing file is reported as such. An Error is true on failure, so ASSERT_FALSE here means the
 * write succeeded.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kit/testing/temp_dir.h"

namespace tv {
namespace {

TEST(Files, AtomicWriteKeepsTheOldFileOnFailure) {
  testkit::TempDir tmp("tv-files");
  const std::string& dir = tmp.path();
  std::string path = dir + "/state.json";
  ASSERT_FALSE(WriteFileAtomic(path, "old", 0600));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadFile(path), "old");

  // A write past the file-size limit fails in a child; the old file stays and no temporary
  // file is left beside it.
  pid_t pid = fork();
  if (pid == 0) {
    // Ignored, the signal no longer kills the child, and write returns an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // Two of the 23 bytes fit; the next write fails.
    struct rlimit rl = {2, 2};
    setrlimit(RLIMIT_FSIZE, &rl);
    // Exit status 0 stands for the expected failure. _exit skips destructors and exit handlers
    // copied from the parent.
    _exit(WriteFileAtomic(path, "much longer new content", 0600) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should have failed";
  EXPECT_EQ(*ReadFile(path), "old");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  ASSERT_FALSE(WriteFileAtomic(path, "new", 0644));
  EXPECT_EQ(*ReadFile(path), "new");
  auto missing = ReadFile(dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(ErrnoOf(missing.error()), ENOENT) << "a missing file is told from an unreadable one";
}

}  // namespace
}  // namespace tv
