/*
 * Checks the thread's real stack size from inside the callable, and the failure exit in a child
 * process.
 */
#include "shell/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace tivoran::shell {
namespace {

TEST(ContextThreadTest, RunsOnAThreadWithAnEightMiBStack) {
  size_t stack = 0;
  bool otherThread = false;
  const pthread_t caller = pthread_self();
  runOnContextThread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    otherThread = !pthread_equal(caller, pthread_self());
  });
  EXPECT_TRUE(otherThread);
  // At least, not exactly: the system may round the size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThreadDeathTest, PanicEndsTheProcessWith101AndOneLine) {
  // This style re-executes the test binary for the child, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runOnContextThread([] { throw std::runtime_error("broken table"); }),
              ::testing::ExitedWithCode(101),
              "^the generated application context panicked during creation\n$");
}

}  // namespace
}  // namespace tivoran::shell
